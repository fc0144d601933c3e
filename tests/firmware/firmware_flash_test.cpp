/*
 * Runs `flash_firmware` against a scripted dfu-util, a simulated USB bus and a simulated pedal. An
 * image must first be listed, downloaded and verified, because flashing accepts a path only if
 * this run has checked it. The tests then script one or more tool runs and compare the answer, the
 * event stream, the recorded tool calls and the log. Many also check that
 * `firmware_update_running` is down again, since the connection commands refuse to work while it
 * is up.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "firmware/firmware_flash.hpp"
#include "pedal/device.hpp"
#include "pedal_sim_control.hpp"
#include "support/firmware_helpers.hpp"

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

// The bus starts with a pedal in normal mode. Tests that need update mode or an empty bus replace
// the device list after the image has been prepared.
class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        pedal_sim::reset("{}");
        w = std::make_unique<FirmwareWorld>();
        w->bus.set({pedal_normal()});
    }
    // The world is destroyed before the simulated pedal is reset, so the app can't meet a pedal
    // that changes underneath it.
    void TearDown() override {
        w.reset();
        pedal_sim::reset("{}");
    }

    // Lists, downloads and verifies an image signed with test key `key`; answers its path.
    std::string verified_image(int key = 1) {
        fake::ImageLayout layout;
        // The key index decides which pedals accept the image: 0 is the development key, 1 the key
        // named `HVN key 1`.
        layout.key_index = key;
        const std::string image = fake::build_image(layout);
        w->publish(payload(json::array({w->serve_image(image, "1.4.2")})));
        EXPECT_TRUE(w->fetch_list().ok);
        auto o = w->app->invoke("download_firmware", {{"sha256", crypto::sha256_hex(image)},
                                                      {"onProgress", "$channel"}});
        EXPECT_TRUE(o.ok) << o.value;
        return o.value["path"];
    }
    // The 60-second limit covers the whole command, including a retry and the wait for the pedal
    // before it.
    Outcome flash(const std::string& path, bool allow_other_key = false) {
        return w->app->invoke(
            "flash_firmware",
            {{"path", path}, {"allowOtherKey", allow_other_key}, {"onEvent", "$channel"}}, 60s);
    }
    ConnectionState& connection() { return *w->app->app().state<ConnectionState>(); }
    // True while a flash is running. It must be down after success and failure alike, or each
    // later flash would answer `busy`.
    bool flag() { return connection().firmware_update_running.load(); }

    std::unique_ptr<FirmwareWorld> w;
};

// Stage, progress and retry events have a fixed order and can be compared as a list. Log lines
// come from two pipes whose interleaving varies, so they are taken out here and checked apart.
std::vector<json> non_log(const std::vector<json>& events) {
    std::vector<json> out;
    for (const auto& e : events)
        if (e["kind"] != "log")
            out.push_back(e);
    return out;
}

std::vector<std::string> log_lines(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e["kind"] == "log")
            out.push_back(e["line"]);
    return out;
}

json ev_stage(const char* s) {
    return json{{"kind", "stage"}, {"stage", s}};
}
json ev_progress(int p) {
    return json{{"kind", "progress"}, {"percent", p}};
}

TEST_F(Flash, AVerifiedImageIsWrittenWithEventsInOrder) {
    const std::string path = verified_image();
    // Connecting first gives the command an open device to close; without it, the check for a
    // closed device further down would prove nothing.
    ASSERT_TRUE(w->app->invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}).ok);
    w->install_dfu_util({"ok"});
    LogCapture logs;
    auto o = flash(path);
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value, nullptr);

    std::vector<json> expected{ev_stage("detaching"), ev_stage("writing")};
    // The scripted bar moves in steps of 4, which makes 26 progress events from 0 to 100.
    for (int p = 0; p <= 100; p += 4)
        expected.push_back(ev_progress(p));
    expected.push_back(ev_stage("finishing"));
    EXPECT_EQ(json(non_log(o.messages)).dump(), json(expected).dump());
    const auto lines = log_lines(o.messages);
    EXPECT_EQ(lines.front(), "dfu-util 0.11");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Download\t[=========================] 100%       204800 bytes"),
              lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Download\t", 0) == 0; }),
              1); // the bar is collected only once it is full
    // Standard error is a pipe of its own, so only the order within each stream is fixed.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Done!"), lines.end());

    const auto calls = w->dfu_calls();
    ASSERT_EQ(calls.size(), 1u);
    // `-d` takes the normal-mode id and the update-mode id as a pair, so the same call works for a
    // pedal in either mode. `-a 0` picks the alternate setting and `-D` names the file to write.
    EXPECT_EQ(calls[0], json({"-d", "0483:a575,0483:ffff", "-a", "0", "-D", path}));
    EXPECT_FALSE(flag());
    EXPECT_FALSE(connection().open_device.lock().value()->has_value()); // closed for dfu-util
    const auto fw_lines = logs.lines(firmware_log_target);
    EXPECT_EQ(fw_lines.front(), "INFO Flashing firmware 1.4.2 (" + path + ", sha256 " +
                                    w->firmware().verified_images.begin()->second.sha256 + ")");
    // The tool's output follows the heading in the same log entry, so the check covers the start
    // and leaves the rest open.
    EXPECT_EQ(fw_lines.back().rfind("INFO dfu-util finished:\ndfu-util 0.11\n", 0), 0u);
}

// Runs the classification through the real process handling: output, exit codes and a tool that
// ends by a signal. The last has no exit code, so its message carries none.
TEST_F(Flash, EachFailureClassHasItsCodeAndText) {
    const std::string path = verified_image();
    struct Case {
        // Either the name of a prepared script or an object with the steps to play.
        json run;
        const char* code;
        std::string message;
        bool in_update_mode;
    };
    const Case cases[] = {
        {"noDevice", "noPedal",
         "No pedal was found for the update. Check that it is plugged in. If it is, install the "
         "USB drivers and try again.",
         false},
        {"cannotOpen", "noPedal",
         "No pedal was found for the update. Check that it is plugged in. If it is, install the "
         "USB drivers and try again.",
         false},
        {"several", "severalDuziro",
         "More than one pedal set is connected. Unplug all but the one to update, then try again.",
         false},
        {"detachThenLost", "updateModeDriver",
         "The pedal switched to update mode, but it couldn't be opened there. Install the USB "
         "drivers, unplug the pedal, plug it back in and try again.",
         true},
        {"plainFailure", "failed",
         "The update failed. See the details below. (dfu-util exit code 74)", false},
        {json{{"steps", {{{"out", "Opening DFU capable USB device..."}}, {{"killSelf", true}}}}},
         "failed", "The update failed. See the details below.", false},
        // Writing broke off, but the pedal was never seen in update mode: no second run.
        {json{{"steps",
               {{{"out", "Copying data from PC to DFU device"}},
                {{"progress", {0, 10}}},
                {{"exit", 74}}}}},
         "writeFailed",
         "Writing the firmware failed. Plug the pedal into another USB port, directly on the PC "
         "(no USB hub or extension cable): it starts the firmware it had. Then try again.",
         false},
    };
    for (const auto& c : cases) {
        // The second script would succeed, so a retry that shouldn't happen would turn the
        // expected failure into a success and also raise the call count.
        w->install_dfu_util(json::array({c.run, "ok"}));
        auto o = flash(path);
        ASSERT_FALSE(o.ok) << c.code;
        EXPECT_EQ(o.value["code"], c.code);
        EXPECT_EQ(o.value["message"], c.message);
        EXPECT_EQ(o.value["inUpdateMode"], c.in_update_mode) << c.code;
        EXPECT_FALSE(o.value["log"].get<std::string>().empty());
        EXPECT_EQ(o.value.size(), 4u); // code, message, inUpdateMode, log; never downloadDone
        EXPECT_EQ(w->dfu_calls().size(), 1u) << c.code; // no retry
        EXPECT_FALSE(flag());
    }
}

// A retry needs both a broken write and a pedal seen in update mode. The client sees a `retry`
// event, directly followed by a log line that says the same in words, and the final answer is that
// of the second run.
TEST_F(Flash, WritingThatBrokeOffInUpdateModeIsRetriedOnce) {
    const std::string path = verified_image();
    w->bus.set({pedal_update("HVN Duziro DFU (HVN key 1)")});
    w->install_dfu_util({"writeBroke", "ok"});
    LogCapture logs;
    auto o = flash(path);
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(w->dfu_calls().size(), 2u);
    auto retry = std::find(o.messages.begin(), o.messages.end(), json{{"kind", "retry"}});
    ASSERT_NE(retry, o.messages.end());
    EXPECT_EQ(*(retry + 1),
              (json{{"kind", "log"}, {"line", "Writing broke off. Running dfu-util once more."}}));
    EXPECT_FALSE(flag());
    const auto lines = logs.lines(firmware_log_target);
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            "WARN Writing broke off with the pedal in update mode; running dfu-util once more"),
        lines.end());
}

// Waiting for the pedal is a courtesy with a limit, 200 ms in this setup. When it runs out, the
// tool is started anyway and its own verdict becomes the answer: `noPedal` here, not the
// `writeFailed` of the first run.
TEST_F(Flash, TheRetryGoesAheadWhenThePedalDoesNotReappear) {
    const std::string path = verified_image();
    w->install_dfu_util({"writeBroke", "noDevice"});
    w->bus.set({});
    LogCapture logs;
    auto o = flash(path);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.value["code"], "noPedal");
    const std::string log = o.value["log"];
    const std::string joint = "Writing broke off. Running dfu-util once more.\n";
    // The joint line splits the combined log. What the first run printed must stand before it and
    // what the second printed after it, so the reader gets both.
    const auto at = log.find(joint);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.substr(0, at).find("Error during download get_status"), std::string::npos);
    EXPECT_NE(log.substr(at).find("No DFU capable USB device available"), std::string::npos);
    EXPECT_EQ(log.substr(at - 1, 1), "\n"); // the first run's log ends with its line feed
    const auto lines = logs.lines(firmware_log_target);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "WARN The pedal didn't come back on USB within 200ms; running dfu-util anyway"),
        lines.end());
    // At least two looks show that the bus is polled during the wait and not asked just once.
    EXPECT_GE(w->bus.looks(), 2);
    EXPECT_FALSE(flag());
}

// The second broken write is final. The third script would succeed, so an extra run would show up
// as a success.
TEST_F(Flash, ThereIsNoThirdRun) {
    const std::string path = verified_image();
    w->install_dfu_util({"writeBroke", "writeBroke", "ok"});
    auto o = flash(path);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.value["code"], "writeFailed");
    EXPECT_EQ(w->dfu_calls().size(), 2u);
    EXPECT_EQ(std::count(o.messages.begin(), o.messages.end(), json{{"kind", "retry"}}), 1);
}

// Once the download is reported done, a later tool error doesn't prove that the update failed. The
// command therefore answers success with a closing log line and leaves the verdict to the version
// check. This holds for a first run and for a retry, which differ in their warnings.
TEST_F(Flash, AnErrorAfterTheDownloadWasDoneCountsAsDone) {
    const std::string path = verified_image();
    for (const json& runs : {json({"errorAfterDone"}), json({"writeBroke", "errorAfterDone"})}) {
        w->install_dfu_util(runs);
        LogCapture logs;
        auto o = flash(path);
        ASSERT_TRUE(o.ok) << o.value;
        EXPECT_EQ(o.messages.back(),
                  (json{{"kind", "log"},
                        {"line", "dfu-util reported an error after the download was done. Checking "
                                 "whether the pedal installed the firmware."}}));
        // The call count equals the number of scripts, so an error after the finished download
        // doesn't start another run.
        EXPECT_EQ(w->dfu_calls().size(), runs.size());
        const auto lines = logs.lines(firmware_log_target);
        const std::string warning =
            runs.size() == 1 ? "WARN dfu-util failed after the download was done; the version "
                               "check decides (FLASH-16.6)"
                             : "WARN The second dfu-util run failed after the download was done; "
                               "the version check decides (FLASH-16.6)";
        EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end());
        EXPECT_FALSE(flag());
    }
}

// The tool prints two lines and then hangs, with a child process of its own. Killing the tool
// alone would leave that child running, so the test follows the child by its process id.
TEST_F(Flash, AHungToolIsKilledAtTheLimit) {
    const std::string path = verified_image();
    const auto sleeper_file = w->app->root() / "sleeper.pid";
    // The tool starts its child before anything else, and the limit leaves a busy machine ample
    // time to get there: the kill must find the child, or there would be nothing to check.
    w->install_dfu_util(json::array({json{{"steps",
                                           {{{"spawnSleeper", sleeper_file.string()}},
                                            {{"out", "Opening DFU capable USB device..."}},
                                            {{"out", "Copying data from PC to DFU device"}},
                                            {{"hang", true}}}}}}));
    w->firmware().timings.first_run = 3s;
    LogCapture logs;
    auto o = flash(path);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.value["code"], "timeout");
    EXPECT_FALSE(flag());
    const auto lines = logs.lines(firmware_log_target);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "WARN dfu-util timed out after 3s; stopping it"),
        lines.end());
    // The tool's own child went with it.
    pid_t sleeper = 0;
    std::ifstream(sleeper_file) >> sleeper;
    // Without a real id the loop below would look at a path that doesn't exist, take the process
    // for gone and pass without having checked anything.
    ASSERT_GT(sleeper, 0);
    bool gone = false;
    // Up to 1000 looks 10 ms apart give the system about ten seconds to clear the process away.
    for (int i = 0; i < 1000 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
        std::string s;
        std::getline(stat, s);
        // An unreadable stat file means the process is gone. State `Z`, which follows the closing
        // bracket of the process name, is a zombie: already dead, just not yet collected by its
        // parent.
        gone = s.empty() || s.find(") Z") != std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

// The copy has the same bytes but another path and is refused, because the check is remembered by
// path. A changed or deleted file is refused too, so the contents are looked at again before the
// tool starts. None of the three attempts may reach dfu-util.
TEST_F(Flash, OnlyImagesCheckedInThisRunCanBeFlashed) {
    const std::string path = verified_image();
    w->install_dfu_util({"ok"});
    auto other = w->app->root() / "other.bin";
    std::filesystem::copy_file(path, other);
    auto unknown = flash(other.string());
    EXPECT_EQ(
        unknown.value.dump(),
        R"({"code":"notVerified","message":"This image wasn't checked first","inUpdateMode":false,"log":""})");

    // One added byte is enough. The stream is a temporary and closes at the end of the statement,
    // so the change is on disk before the flash.
    std::ofstream(path, std::ios::app) << "x";
    EXPECT_EQ(flash(path).value["message"], "The image file changed after it was checked");
    std::filesystem::remove(path);
    auto missing = flash(path);
    EXPECT_EQ(missing.value["code"], "notVerified");
    EXPECT_EQ(missing.value["message"].get<std::string>().rfind("Could not read the image: ", 0),
              0u);
    EXPECT_TRUE(w->dfu_calls().empty());
    EXPECT_FALSE(flag());
}

// A pedal in update mode shows its key in its USB name, so a wrong image can be refused before
// anything is written. The check applies only when a name can be read: normal mode, an unreadable
// name or a bus that can't be listed lets the flash go ahead. `allowOtherKey` skips the refusal.
TEST_F(Flash, UpdateModeKeyCheck) {
    const std::string hvn1 = verified_image(1);
    w->install_dfu_util({"okInUpdateMode"});
    struct Case {
        std::vector<UsbDevice> bus;
        bool allow;
        // The expected message, or empty when the flash must succeed.
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {{pedal_update("HVN Duziro DFU (HVN key 2)")},
         false,
         "This image is for pedals with HVN key 1; this pedal has HVN key 2 and would keep its "
         "firmware."},
        {{pedal_update("HVN Duziro DFU (HVN key 2)")}, true, std::nullopt},
        {{pedal_update("HVN Duziro DFU (HVN key 1)")}, false, std::nullopt},
        {{pedal_update("HVN Duziro DFU (HVN key 3 key)")},
         false,
         "This image is for pedals with HVN key 1; this pedal has an unknown key and would keep "
         "its firmware."},
        {{pedal_update("STM32 BOOTLOADER")},
         false,
         "This image is for pedals with HVN key 1; this pedal has the development key and would "
         "keep its firmware."},
        {{pedal_update(std::nullopt)}, false, std::nullopt}, // unreadable: not checked
        {{pedal_normal()}, false, std::nullopt},             // normal mode: not checked
    };
    for (const auto& c : cases) {
        w->bus.set(c.bus);
        auto o = flash(hvn1, c.allow);
        if (c.refusal) {
            ASSERT_FALSE(o.ok);
            // `inUpdateMode` is true although no tool ran, because the pedal was found in that
            // mode on the bus. The log is empty for the same reason.
            EXPECT_EQ(o.value.dump(), (json{{"code", "wrongKey"},
                                            {"message", *c.refusal},
                                            {"inUpdateMode", true},
                                            {"log", ""}})
                                          .dump());
        } else {
            EXPECT_TRUE(o.ok) << o.value;
        }
        EXPECT_FALSE(flag());
    }
    // A failing bus must not block an update. It leaves one warning, and the flash continues as if
    // no name had been read.
    w->bus.fail();
    LogCapture logs;
    EXPECT_TRUE(flash(hvn1).ok);
    EXPECT_EQ(
        logs.lines(update_mode_log_target),
        std::vector<std::string>{
            "WARN Could not list USB devices for the update-mode key: the bus cannot be listed"});
}

// Two names stand for the development key: the plain STM32 name and the one that says `dev key`.
// An image with key 0 must match both.
TEST_F(Flash, ADevelopmentImageMatchesAPlainBootLoader) {
    const std::string dev = verified_image(0);
    w->install_dfu_util({"okInUpdateMode"});
    w->bus.set({pedal_update("STM32 BOOTLOADER")});
    EXPECT_TRUE(flash(dev).ok);
    w->bus.set({pedal_update("HVN Duziro DFU (dev key)")});
    EXPECT_TRUE(flash(dev).ok);
}

TEST_F(Flash, OneFlashAtATime) {
    const std::string path = verified_image();
    // Raising the flag by hand imitates a running update. The refused call must not lower it,
    // because it belongs to the other one.
    connection().firmware_update_running.store(true);
    auto busy = flash(path);
    EXPECT_EQ(
        busy.value.dump(),
        R"({"code":"busy","message":"A firmware update is already running","inUpdateMode":false,"log":""})");
    EXPECT_TRUE(flag()); // the running one's flag is left alone
    connection().firmware_update_running.store(false);

    // A real overlap: the second call answers busy while the first runs.
    w->install_dfu_util(json::array({json{{"steps", {{{"sleepMs", 1500}}, {{"exit", 0}}}}}}));
    const auto first = w->app->start(
        "flash_firmware", {{"path", path}, {"allowOtherKey", false}, {"onEvent", "$channel"}});
    // `start` returns before the command has got going, so the test waits for the flag; otherwise
    // the second flash could come first and win.
    while (!flag())
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(flash(path).value["code"], "busy");
    EXPECT_EQ(w->app->invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}).value,
              "A firmware update is running");
    auto done = w->app->transport->wait(first, 30s);
    ASSERT_TRUE(done && done->ok) << (done ? done->value.dump() : "no answer");
    EXPECT_FALSE(flag());
}

// Covers two failures that occur before any tool output exists, so both answers have an empty log.
// The flag must come down on these early exits as well.
TEST_F(Flash, ToolsThatCannotStartAndPoisonedLocksAreFailures) {
    const std::string path = verified_image();
    std::filesystem::create_directories(w->bin_dir());
    const auto broken = w->bin_dir() / "dfu-util";
    // The file begins like an ELF program but isn't one. The literal is split because `E` is a hex
    // digit and would otherwise be read as part of the `\x7f` escape.
    std::ofstream(broken) << "\x7f"
                             "ELF not really";
    // The file needs its execute permission, so that it is found as a tool and fails at the start
    // itself.
    std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
    LogCapture logs;
    auto o = flash(path);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.value["code"], "failed");
    EXPECT_EQ(o.value["message"].get<std::string>().rfind("Could not start dfu-util: ", 0), 0u);
    EXPECT_EQ(o.value["log"], "");
    EXPECT_EQ(logs.lines(firmware_log_target).back().rfind("ERROR Could not start dfu-util: ", 0),
              0u);
    EXPECT_FALSE(flag());

    // An exception that leaves the scope while the lock is held poisons it. The exception is
    // swallowed here, but the lock stays poisoned, and the next flash has to report that instead
    // of using the device.
    try {
        auto held = connection().open_device.lock();
        throw std::runtime_error("a holder that fails");
    } catch (const std::runtime_error&) {
    }
    auto poisoned = flash(path);
    EXPECT_EQ(
        poisoned.value.dump(),
        R"({"code":"failed","message":"Failed to lock the device","inUpdateMode":false,"log":""})");
    EXPECT_FALSE(flag());
}

// No image is prepared, and `x` was never verified. The answer is still about the missing key, so
// arguments are decoded before the image is looked up.
TEST_F(Flash, ArgumentsAreReadFirst) {
    EXPECT_EQ(w->app->invoke("flash_firmware", {{"path", "x"}, {"onEvent", "$channel"}}).value,
              "invalid args `allowOtherKey` for command `flash_firmware`: command flash_firmware "
              "missing required key allowOtherKey");
}

// Durations use the largest unit that fits: 250 ms stays in milliseconds, 1500 ms becomes `1.5s`,
// and whole seconds have no decimals.
TEST(FlashHelpers, DurationsAndArguments) {
    EXPECT_EQ(duration_text(std::chrono::seconds(180)), "180s");
    EXPECT_EQ(duration_text(std::chrono::milliseconds(250)), "250ms");
    EXPECT_EQ(duration_text(std::chrono::milliseconds(1500)), "1.5s");
    // The path stays one argument despite its space, and no quotes are added.
    EXPECT_EQ(
        dfu_util_arguments("/a b/c.bin"),
        (std::vector<std::string>{"-d", "0483:a575,0483:ffff", "-a", "0", "-D", "/a b/c.bin"}));
    // The key is read from the end of the USB name. A name that doesn't end in ` key)` counts as
    // the development key, 0; one that does but isn't a known name gives 255, the value for an
    // unknown key.
    EXPECT_EQ(update_mode_key_index("HVN Duziro DFU (HVN key 1)"), 1);
    EXPECT_EQ(update_mode_key_index("key)"), 0); // shorter than " key)"
    EXPECT_EQ(update_mode_key_index("Other key)"), 255);
    EXPECT_EQ(signing_key_phrase(255), "an unknown key");
    EXPECT_EQ(signing_key_phrase(0), "the development key");
}

} // namespace
} // namespace hvn::test
