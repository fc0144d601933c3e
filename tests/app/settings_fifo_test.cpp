// Something other than a regular file under a settings file's name (here a FIFO, which would wait
// for a writer forever) reads as a missing file: start-up and the commands that read it answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "settings_changes.hpp"
#include "shell/file_io.hpp"
#include "support/firmware_helpers.hpp"
#include "update/app_update.hpp"

namespace hvn::test {
namespace {

namespace fs = std::filesystem;

// The safety net that turns a hang into a failure: after a while it opens every FIFO for writing,
// again and again, which lets a reader that waits on one go on (to the end of its empty text).
// It counts the readers it found waiting.
class FifoRelease {
public:
    explicit FifoRelease(std::vector<fs::path> fifos = {}) : fifos_(std::move(fifos)) {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; }))
                return;
            while (!done_) {
                for (const auto& f : fifos_) {
                    // Opens only while a reader has the FIFO open.
                    const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        ++released_;
                        ::close(fd);
                    }
                }
                cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done_; });
            }
        });
    }
    ~FifoRelease() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void add(const fs::path& fifo) {
        std::lock_guard lock(mutex_);
        fifos_.push_back(fifo);
    }
    int released() const { return released_.load(); }

private:
    std::vector<fs::path> fifos_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<int> released_{0};
    std::thread thread_;
};

TEST(SettingsFiles, AFifoInPlaceOfEachSettingsFileReadsAsMissingAtStartAndInItsCommands) {
    const char* const names[] = {"usage-statistics.json", "pending-update.json", "app-update.json",
                                 "release-channels.json", "firmware-catalogue-seen.json"};
    FifoRelease release;
    // The FIFOs are made before start-up reads the folder.
    auto w = std::make_unique<FirmwareWorld>(false, [&](const fs::path& dir) {
        fs::create_directories(dir);
        for (const char* name : names) {
            ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
            release.add(dir / name);
        }
    });
    EXPECT_EQ(release.released(), 0) << "start-up waited on a FIFO";
    auto& app = *w->app;
    EXPECT_TRUE(app.invoke("platform_info").ok);

    // Each command that reads a settings file, with the file's defaults.
    auto status = app.invoke("release_channels_status");
    EXPECT_EQ(status.value.dump(), R"({"available":true,"beta":false})");
    auto update = app.invoke("app_update_state");
    ASSERT_TRUE(update.ok) << update.value;
    EXPECT_EQ(update.value["autoDownload"], true);
    EXPECT_EQ(update.value["skipped"], nullptr);
    w->publish(payload());
    auto listed = w->fetch_list();
    EXPECT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(release.released(), 0) << "a command waited on a FIFO";

    // A change writes a regular file in the FIFO's place.
    EXPECT_TRUE(app.invoke("set_beta_releases", {{"on", true}}).ok);
    EXPECT_TRUE(app.invoke("app_update_set_auto_download", {{"on", false}}).ok);
    EXPECT_EQ(release.released(), 0);
    for (const char* name : {"usage-statistics.json", "app-update.json", "release-channels.json",
                             "firmware-catalogue-seen.json"})
        EXPECT_TRUE(fs::is_regular_file(w->data_dir() / name)) << name;
    EXPECT_FALSE(fs::exists(w->data_dir() / "pending-update.json"));
}

TEST(SettingsFiles, OnlyRegularFilesAreReadAndAFifoTemporaryRefusesTheWrite) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    FifoRelease release({dir.path() / "fifo", dir.path() / "state.json.tmp"});
    auto fifo = hvn::read_file(dir.path() / "fifo", 100);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().text(), "Not a regular file");
    auto device = hvn::read_file("/dev/null", 100);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().code, hvn::not_regular_file);
    // A file over the limit is refused by its size, before anything is read.
    std::ofstream(dir.path() / "big") << std::string(101, 'x');
    auto big = hvn::read_file(dir.path() / "big", 100);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, EFBIG);

    // A FIFO under the temporary's name: the write is refused, the old file stays.
    std::ofstream(dir.path() / "state.json") << "old";
    ASSERT_EQ(::mkfifo((dir.path() / "state.json.tmp").c_str(), 0600), 0);
    auto refused = hvn::write_file_durably(dir.path() / "state.json", "new");
    ASSERT_FALSE(refused);
    EXPECT_EQ(test::read_file(dir.path() / "state.json"), "old");
    EXPECT_EQ(release.released(), 0);
}

// Something planted under a settings file's temporary name refuses the change with a text that
// names it, whatever it is; the file and the planted thing stay as they were.
TEST(SettingsFiles, SomethingPlantedUnderATemporaryNameIsRefusedByName) {
    FifoRelease release;
    for (const auto& plant : things_planted_for_a_file()) {
        for (const auto& change : settings_changes()) {
            TestAppOptions options;
            options.run_setup = false;
            TestApp t(options);
            const fs::path file = t.root() / "data" / change.file;
            const fs::path tmp = file.string() + ".tmp";
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "{}";
            plant.make(tmp);
            release.add(tmp);
            auto refused = t.invoke(change.cmd, change.args);
            EXPECT_FALSE(refused.ok) << plant.what << ", " << change.cmd;
            EXPECT_EQ(refused.value, tmp.string() + " is not a regular file")
                << plant.what << ", " << change.cmd;
            EXPECT_EQ(test::read_file(file), "{}") << plant.what << ", " << change.cmd;
            EXPECT_TRUE(fs::exists(fs::symlink_status(tmp))) << plant.what << ", " << change.cmd;
        }
    }
    EXPECT_EQ(release.released(), 0) << "a change waited on a FIFO";
}

} // namespace
} // namespace hvn::test
