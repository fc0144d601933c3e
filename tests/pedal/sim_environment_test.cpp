// The simulated pedal loaded into the headless driver with LD_PRELOAD, configured through its
// environment: a scenario file and a record file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pedal_sim_control.hpp"
#include "support/test_support.hpp"

// Checks the simulator from outside and from inside. The first test starts the driver program with
// the simulator preloaded, exchanges JSON lines with it over two pipes, and reads the record file
// once the child has ended. The other tests call the simulator's control functions in this
// process, to see when calls are kept and whether the scenario files load. Since those two change
// state shared by the whole process, they end with a plain reset.
extern char** environ;

namespace hvn::test {
namespace {

namespace fs = std::filesystem;

// The driver as a child process, spoken to one line at a time.
class Driver {
public:
    // If a pipe can't be made or the spawn fails, pid_ stays or becomes -1 and started() answers
    // false, so a test has to ask it before it sends anything.
    Driver(const fs::path& program, const std::vector<std::string>& extra_env) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        // The pointers lead into the strings of env, so they are gathered after env has stopped
        // growing; a later insertion could move the strings and leave them dangling. The list must
        // end with a null pointer.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // The child must not keep the writing end of its own input, or it would never see the end
        // of that input when finish closes it here.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        // The parent then drops its copies of the child's two ends. While it held the writing end
        // of the output, answer() could not see the end of the stream after the child exits.
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    ~Driver() {
        // The output pipe stays open until the child has been waited for, so its last lines don't
        // meet a closed pipe.
        finish();
        if (from_ != nullptr)
            std::fclose(from_);
    }
    bool started() const { return pid_ > 0; }
    // One request is one line. Without the flush it would sit in this process's buffer while the
    // test waits for an answer that can't come.
    void send(const json& request) {
        std::fputs((request.dump() + "\n").c_str(), to_);
        std::fflush(to_);
    }
    // The next answer line (other lines are skipped).
    json answer() {
        char line[65536];
        while (std::fgets(line, sizeof line, from_) != nullptr) {
            // Parsing runs without exceptions: a line that isn't JSON gives a discarded value,
            // which is not an object and is skipped.
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("id"))
                return j;
        }
        // The output ended without an answer. A null is returned, so the comparison in the test
        // fails instead of waiting on.
        return nullptr;
    }
    // Closing the input tells the driver to end, and the wait collects its raw status, 0 for a
    // normal exit with code 0. Later calls find nothing left to close or wait for and return -1,
    // which is why the destructor may call this again.
    int finish() {
        if (to_ != nullptr) {
            std::fclose(to_);
            to_ = nullptr;
        }
        int status = -1;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
            pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

TEST(PedalSimEnvironment, AScenarioFileAndARecordThroughLdPreload) {
#if defined(__SANITIZE_ADDRESS__)
    // A preloaded library ahead of the sanitizer's runtime stops a sanitized program at start.
    GTEST_SKIP() << "the simulator is preloaded only into unsanitized programs";
#endif
    const fs::path bin = HVN_BINARY_DIR;
    if (!fs::exists(bin / "hvn-invoke") || !fs::exists(bin / "libhvn_pedal_sim.so"))
        GTEST_SKIP() << "needs hvn-invoke and the simulator built in " << bin;
    TempDir dir;
    const fs::path record = dir.path() / "record.jsonl";
    const fs::path scenario =
        fs::path(HVN_SOURCE_DIR) / "tests/pedal_sim/scenarios/old-firmware.json";
    // The home and XDG folders point into the temporary folder, so the child doesn't work with the
    // settings of whoever runs the tests.
    Driver driver(bin / "hvn-invoke",
                  {"LD_PRELOAD=" + (bin / "libhvn_pedal_sim.so").string(),
                   "HVN_PEDAL_SIM=" + scenario.string(), "HVN_PEDAL_SIM_RECORD=" + record.string(),
                   "ASAN_OPTIONS=verify_asan_link_order=0", "HOME=" + dir.path().string(),
                   "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                   "XDG_CACHE_HOME=" + (dir.path() / "cache").string(),
                   "XDG_CONFIG_HOME=" + (dir.path() / "config").string()});
    ASSERT_TRUE(driver.started());
    // The decimal forms of 0x0483 and 0xA575, as JSON has no hexadecimal numbers.
    driver.send({{"id", 1}, {"cmd", "connect_device"}, {"args", {{"vid", 1155}, {"pid", 42357}}}});
    EXPECT_EQ(driver.answer().dump(), R"({"id":1,"ok":"Connected successfully"})");
    driver.send({{"id", 2}, {"cmd", "read_brake_zero"}, {"args", json::object()}});
    EXPECT_EQ(driver.answer().dump(),
              R"({"id":2,"err":"Brake zero not supported by this pedal's firmware"})");
    driver.send({{"id", 3}, {"cmd", "read_active_calibration"}, {"args", json::object()}});
    EXPECT_EQ(driver.answer().dump(), R"({"id":3,"ok":1})");
    // Besides checking the exit, this makes sure that the child is done with the record file
    // before it is read.
    EXPECT_EQ(driver.finish(), 0);

    std::ifstream in(record);
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line));
    bool stalled = false;
    for (const auto& l : lines) {
        EXPECT_TRUE(l.contains("t_start_us") && l.contains("thread") && l.contains("handle") &&
                    l.contains("report") && l.contains("result"))
            << l.dump();
        // A line without a report_id counts as -1 and is passed over. Each read of report 5
        // overwrites stalled, so the last of them decides.
        if (l["call"] == "hid_get_feature_report" && l.value("report_id", -1) == 5)
            stalled = l["result"] == -1 && l["error"] == "ioctl (GFEATURE): Broken pipe";
        EXPECT_FALSE(l["overlap"].get<bool>());
    }
    EXPECT_TRUE(stalled);
}

TEST(PedalSimEnvironment, CallsAreKeptOnlyWhenTheScenarioAsks) {
    const std::pair<const char*, bool> cases[] = {
        {"{}", false}, {R"({"record":false})", false}, {R"({"record":true})", true}};
    for (const auto& [scenario, kept] : cases) {
        SCOPED_TRACE(scenario);
        // The scenario has to be in place before the application makes its first call to the
        // library.
        pedal_sim::reset(scenario);
        TestApp app;
        EXPECT_TRUE(app.invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}).ok);
        EXPECT_EQ(!pedal_sim::calls().empty(), kept);
    }
    pedal_sim::reset();
}

TEST(PedalSimEnvironment, EveryShippedScenarioLoads) {
    int count = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(HVN_SOURCE_DIR) / "tests/pedal_sim/scenarios")) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NO_THROW(pedal_sim::reset(text.str())) << entry.path();
        ++count;
    }
    // A lower bound, so that an empty folder can't pass without loading anything.
    EXPECT_GE(count, 4);
    // An unknown mode must be refused; otherwise a misspelt scenario would count as loading above.
    EXPECT_THROW(pedal_sim::reset(R"({"input":{"mode":"sometimes"}})"), std::exception);
    pedal_sim::reset();
}

} // namespace
} // namespace hvn::test
