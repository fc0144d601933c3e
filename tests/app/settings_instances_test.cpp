// Two instances of the application on one home folder, each a process of its own, changing the
// same settings file: neither loses the other's change, and one that stalls in its write keeps
// the other's commands answering and its write refused in a bounded time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "releases/firmware_catalogue.hpp"
#include "releases/firmware_catalogue_seen.hpp"
#include "releases/release_channels.hpp"
#include "settings_changes.hpp"
#include "shell/build_config.hpp"
#include "support/firmware_helpers.hpp"

extern char** environ;

namespace hvn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One instance: the headless driver with its own process, its XDG data folder `data_home`,
// fed requests line by line.
class Instance {
public:
    explicit Instance(const fs::path& data_home) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 &&
                std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0)
                env.emplace_back(*e);
        env.push_back("XDG_DATA_HOME=" + data_home.string());
        env.push_back("XDG_CACHE_HOME=" + (data_home / "cache").string());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string program = std::string(HVN_BINARY_DIR) + "/hvn-invoke";
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
    }
    ~Instance() {
        if (in_ >= 0)
            ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The program runs and answers.
    bool started() { return pid_ > 0 && ask("started", "platform_info").has_value(); }

    void send(const json& request) {
        const std::string line = request.dump() + "\n";
        ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The answer line of request `id` ({"id", "ok"} or {"id", "err"}), or none when it did not
    // come by `deadline`.
    std::optional<json> answer(const json& id, Clock::time_point deadline) {
        for (;;) {
            if (auto it = answers_.find(id.dump()); it != answers_.end()) {
                json found = std::move(it->second);
                answers_.erase(it);
                return found;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            char buf[65536];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                json line = json::parse(buffer_.substr(0, end), nullptr, false);
                buffer_.erase(0, end + 1);
                if (line.is_object() && line.contains("id") &&
                    (line.contains("ok") || line.contains("err"))) {
                    const std::string key = line["id"].dump();
                    answers_[key] = std::move(line);
                }
            }
        }
    }

    // The answer of one request, waiting up to a minute (a net against a hang only).
    std::optional<json> ask(const json& id, const std::string& cmd, json args = json::object()) {
        send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        return answer(id, Clock::now() + std::chrono::seconds(60));
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::map<std::string, json> answers_;
};

// The application data folder of an instance whose XDG data folder is `data_home`.
fs::path data_folder(const fs::path& data_home) {
    return data_home / build::identifier;
}

// An application of this process whose data folder is `data`, the one other instances use.
std::unique_ptr<TestApp> app_on(const fs::path& data) {
    TestAppOptions options;
    options.run_setup = false;
    auto t = std::make_unique<TestApp>(options);
    std::error_code ec;
    fs::remove_all(t->root() / "data", ec);
    fs::create_directories(t->root());
    fs::create_symlink(data, t->root() / "data");
    return t;
}

json file_json(const fs::path& path) {
    auto text = test::read_file(path);
    return text ? json::parse(*text, nullptr, false) : json();
}

// What a catalogue fetch does with the seen file once it has verified a catalogue.
void accept_issue(App& app, const std::string& key_id, const std::string& issued) {
    auto firmware = app.state<FirmwareState>();
    std::lock_guard lock(firmware->catalogue_seen_lock);
    EXPECT_TRUE(accept_catalogue_issue(app, key_id, issued));
}

constexpr int rounds = 300;

// Each round one instance switches automatic download while the other skips a version.
TEST(SettingsInstances, AutoDownloadAndSkipFromTwoInstancesAreBothKept) {
    TempDir home;
    Instance a(home.path());
    Instance b(home.path());
    ASSERT_TRUE(a.started() && b.started());
    const fs::path file = data_folder(home.path()) / "app-update.json";
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool on = round % 2 == 0;
        const std::string version = fmt::format("1.0.{}", round);
        a.send({{"id", round}, {"cmd", "app_update_set_auto_download"}, {"args", {{"on", on}}}});
        b.send({{"id", round}, {"cmd", "app_update_skip"}, {"args", {{"version", version}}}});
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        const auto from_a = a.answer(round, deadline);
        const auto from_b = b.answer(round, deadline);
        ASSERT_TRUE(from_a && from_a->contains("ok")) << round << ": " << from_a.value_or(json());
        ASSERT_TRUE(from_b && from_b->contains("ok")) << round << ": " << from_b.value_or(json());
        if (file_json(file) != json{{"autoDownload", on}, {"skipped", version}})
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "rounds of " << rounds << " that lost a change";
}

// Each round one instance switches beta releases while the other stores a new rollout.
TEST(SettingsInstances, BetaChoiceAndRolloutFromTwoInstancesAreBothKept) {
    TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    fs::create_directories(home.path() / "xdg");
    fs::create_symlink(data, data_folder(home.path() / "xdg"));
    Instance a(home.path() / "xdg");
    ASSERT_TRUE(a.started());
    auto t = app_on(data);
    auto& channels = *t->app().state<ChannelsState>();
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool on = round % 2 == 0;
        const std::string version = fmt::format("1.0.{}", round);
        a.send({{"id", round}, {"cmd", "set_beta_releases"}, {"args", {{"on", on}}}});
        const json rollout = {
            {"releases",
             {{{"kind", "app"}, {"version", version}, {"share", 50}, {"paused", false}}}}};
        const auto used =
            apply_rollout_file(t->app(), channels, Result<std::string>(rollout.dump()));
        ASSERT_TRUE(used && used->size() == 1u) << round;
        const auto from_a = a.answer(round, Clock::now() + std::chrono::seconds(60));
        ASSERT_TRUE(from_a && from_a->contains("ok")) << round << ": " << from_a.value_or(json());
        const ChannelsFile now = load_channels_file(t->app());
        if (now.beta != on || !now.last_rollout || now.last_rollout->size() != 1u ||
            now.last_rollout->front().version != version)
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "rounds of " << rounds << " that lost a change";
}

// Each round two instances accept catalogues signed under two key ids.
TEST(SettingsInstances, IssueTimesFromTwoInstancesAreBothKept) {
    TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    auto issued = [](int round) {
        return fmt::format("2030-05-01T10:{:02}:{:02}Z", round / 60, round % 60);
    };
    // The other instance, started before this test makes threads of its own: for each round
    // number it reads, it accepts a catalogue under "hvn-2" and answers with a byte.
    int rounds_to[2];
    int done_from[2];
    ASSERT_EQ(::pipe(rounds_to), 0);
    ASSERT_EQ(::pipe(done_from), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(rounds_to[1]);
        ::close(done_from[0]);
        auto t = app_on(data);
        for (int round; ::read(rounds_to[0], &round, sizeof round) == sizeof round;) {
            accept_issue(t->app(), "hvn-2", issued(round));
            const char one = 1;
            if (::write(done_from[1], &one, 1) != 1)
                break;
        }
        t.reset();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(rounds_to[0]);
    ::close(done_from[1]);
    // Should this test fail on the way, the other instance goes with it.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{other};
    auto t = app_on(data);
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(::write(rounds_to[1], &round, sizeof round), static_cast<ssize_t>(sizeof round));
        accept_issue(t->app(), "hvn-1", issued(round));
        // A minute is only the net against a hang.
        pollfd p{done_from[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60'000), 1) << round;
        char byte = 0;
        ASSERT_EQ(::read(done_from[0], &byte, 1), 1) << round;
        if (file_json(data / catalogue_seen_file_name) !=
            json{{"hvn-1", issued(round)}, {"hvn-2", issued(round)}})
            ++lost;
    }
    ::close(rounds_to[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    reaper.pid = -1;
    ::close(done_from[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(lost, 0) << "rounds of " << rounds << " that lost a change";
}

// The settings commands answer from the blocking pool, but take effect in the order they came in:
// of many changes asked for at once, the last asked is the one the files keep.
TEST(SettingsCommands, ChangesAskedForAtOnceTakeEffectInTheirOrder) {
    TestAppOptions options;
    options.run_setup = false;
    TestApp t(options);
    std::vector<std::uint64_t> calls;
    for (int i = 0; i < 40; ++i) {
        calls.push_back(t.start("app_update_set_auto_download", {{"on", i % 2 == 0}}));
        calls.push_back(t.start("app_update_skip", {{"version", fmt::format("1.0.{}", i)}}));
        calls.push_back(t.start("set_beta_releases", {{"on", i % 3 == 0}}));
    }
    for (const auto call : calls) {
        const auto answered = t.transport->wait(call, std::chrono::seconds(30));
        ASSERT_TRUE(answered && answered->ok) << (answered ? answered->value : json());
    }
    EXPECT_EQ(file_json(t.root() / "data" / "app-update.json"),
              (json{{"autoDownload", false}, {"skipped", "1.0.39"}}));
    EXPECT_EQ(file_json(t.root() / "data" / channels_file_name)["beta"], true);
}

// A writer of another process that holds the lock of `file`'s temporary until it goes away, as
// an instance stalled inside its write does.
class StalledWriter {
public:
    explicit StalledWriter(const fs::path& file) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const std::string tmp = file.string() + ".tmp";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            if (::write(ready[1], &held, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        holding_ = ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~StalledWriter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    StalledWriter(const StalledWriter&) = delete;
    StalledWriter& operator=(const StalledWriter&) = delete;
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

TEST(SettingsInstances, AStalledInstanceNeverHoldsUpTheOthersCommands) {
    TempDir home;
    const fs::path data = data_folder(home.path());
    fs::create_directories(data);
    Instance instance(home.path());
    ASSERT_TRUE(instance.started());
    int id = 0;
    for (const auto& c : settings_changes()) {
        const fs::path file = data / c.file;
        {
            StalledWriter stalled(file);
            ASSERT_TRUE(stalled.holding()) << c.cmd;
            const int write_id = ++id;
            const int info_id = ++id;
            const auto asked = Clock::now();
            instance.send({{"id", write_id}, {"cmd", c.cmd}, {"args", c.args}});
            instance.send({{"id", info_id}, {"cmd", "platform_info"}});
            const auto info = instance.answer(info_id, asked + std::chrono::milliseconds(100));
            EXPECT_TRUE(info && info->contains("ok")) << c.cmd << ": platform_info waited";
            const auto refused = instance.answer(write_id, asked + std::chrono::seconds(5));
            ASSERT_TRUE(refused) << c.cmd << ": no answer within 5 s";
            EXPECT_EQ(refused->value("err", json()),
                      fmt::format("Another instance of the app is writing {}", file.string()))
                << c.cmd;
        }
        // Once the other instance is gone, the same write goes through.
        const auto written = instance.ask(++id, c.cmd, c.args);
        EXPECT_TRUE(written && written->contains("ok"))
            << c.cmd << ": " << written.value_or(json());
        EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << c.cmd;
    }
}

TEST(SettingsInstances, AStalledInstanceNeverHoldsUpTheFirmwareList) {
    FirmwareWorld w;
    w.publish(payload());
    const fs::path file = w.data_dir() / catalogue_seen_file_name;
    fs::create_directories(w.data_dir());
    StalledWriter stalled(file);
    ASSERT_TRUE(stalled.holding());
    LogCapture logs;
    const auto asked = Clock::now();
    const std::uint64_t call = w.app->start("fetch_firmware_catalogue");
    const auto listed = w.app->transport->wait(call, std::chrono::seconds(5));
    ASSERT_TRUE(listed) << "no answer within 5 s";
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
    EXPECT_TRUE(listed->ok) << listed->value;
    const auto lines = logs.lines(firmware_log_target);
    const std::string warning =
        fmt::format("WARN Couldn't store the firmware list's issue time: Another instance of the "
                    "app is writing {}",
                    file.string());
    EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end())
        << ::testing::PrintToString(lines);
}

} // namespace
} // namespace hvn::test
