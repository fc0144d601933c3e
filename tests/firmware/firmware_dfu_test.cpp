/*
 * Checks how dfu-util output is turned into flash events and how a failed run is classified. Lines
 * go one by one through `parse_dfu_util_line`, which returns events and updates a DfuRunState
 * holding the stage, the collected log and whether update mode was seen. `classify_dfu_failure`
 * then reads that state together with the timeout flag and exit code, so a test has to feed the
 * lines first. A last test pins the code names that appear in the JSON.
 */
#include <gtest/gtest.h>

#include "firmware/firmware_dfu.hpp"

namespace hvn {
namespace {

// The caller owns `run`, so a second call with the same state continues the same run. Events are
// compared as JSON dumps, which makes the order and spelling of the keys part of the check.
std::vector<std::string> feed(DfuRunState& run, const std::vector<std::string>& lines) {
    std::vector<std::string> events;
    for (const auto& l : lines)
        for (const auto& e : parse_dfu_util_line(run, l))
            events.push_back(e.to_json().dump());
    return events;
}

std::string stage(const char* s) {
    return json{{"kind", "stage"}, {"stage", s}}.dump();
}
std::string progress(int p) {
    return json{{"kind", "progress"}, {"percent", p}}.dump();
}
std::string log_line(const std::string& l) {
    return json{{"kind", "log"}, {"line", l}}.dump();
}

// An unfinished bar gives a progress event when its number changes and never reaches the log, or
// the log would fill with near-identical lines. The three 45% lines therefore yield one
// `progress(45)`.
TEST(DfuOutput, ProgressIsSentOnChangeAndNotCollectedBeforeTheEnd) {
    DfuRunState run;
    const auto events = feed(
        run, {"Download\t[===   ]  45%   92160 bytes", "Download\t[===   ]  45%   92161 bytes",
              "Download\t[===   ]  45%   92162 bytes", "Download\t[====  ]  46%   94208 bytes"});
    EXPECT_EQ(events, (std::vector<std::string>{stage("writing"), progress(45), progress(46)}));
    EXPECT_EQ(run.log, "");
    const auto end = feed(run, {"Download\t[======] 100%  204800 bytes", "Download done.",
                                "Download\t[======] 100%  204800 bytes"});
    // After `Download done.` another bar moves the stage back to writing. Its 100% equals the last
    // number sent, so no second progress event comes, but a full bar is logged each time it
    // appears.
    EXPECT_EQ(end, (std::vector<std::string>{
                       progress(100), log_line("Download\t[======] 100%  204800 bytes"),
                       stage("finishing"), log_line("Download done."), stage("writing"),
                       log_line("Download\t[======] 100%  204800 bytes")}));
}

// Empty and blank lines leave no event. When a line starts a stage, the stage event comes before
// the log event of that line. A first 0% counts as a change, because no percent was known before
// it.
TEST(DfuOutput, AWholeRunFromNormalMode) {
    DfuRunState run;
    const auto events =
        feed(run, {
                      "dfu-util 0.11",
                      "",
                      "  ",
                      "dfu-util: Warning: Invalid DFU suffix signature",
                      "Device ID 0483:a575",
                      "Device really in Run-Time Mode, send DFU detach request...",
                      "Device will detach and reattach...",
                      "DFU mode device DFU version 011a",
                      "Copying data from PC to DFU device",
                      "Download\t[                         ]   0%            0 bytes",
                      "Download\t[=========================] 100%       204800 bytes",
                      "Download done.",
                      "Done!",
                  });
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            log_line("dfu-util 0.11"), log_line("dfu-util: Warning: Invalid DFU suffix signature"),
            log_line("Device ID 0483:a575"), stage("detaching"),
            log_line("Device really in Run-Time Mode, send DFU detach request..."),
            log_line("Device will detach and reattach..."),
            log_line("DFU mode device DFU version 011a"), stage("writing"),
            log_line("Copying data from PC to DFU device"), progress(0), progress(100),
            log_line("Download\t[=========================] 100%       204800 bytes"),
            stage("finishing"), log_line("Download done."), log_line("Done!")}));
    EXPECT_TRUE(run.update_mode_seen);
    // `Done!` comes after `Download done.` and must not change the stage.
    EXPECT_EQ(run.stage, FlashStage::finishing);
    // The 13 characters of the first line and its line feed make 14: the log keeps each collected
    // line with a line feed of its own.
    EXPECT_EQ(run.log.substr(0, 14), "dfu-util 0.11\n");
}

// The number before the first percent sign counts, with blanks allowed in between and case ignored
// in the keyword. Leading zeros don't matter, however many digits there are. Values above 100 give
// no event; 256 is a useful probe because it would turn into 0 if cut to eight bits.
TEST(DfuOutput, PercentReading) {
    struct Case {
        const char* line;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {"Download 7%", 7},         {"Download  07  %", 7},
        {"download: 100%", 100},    {"DOWNLOAD 55%", 55},
        {"Download 101%", {}},      {"Download 256%", {}},
        {"Download x%", {}},        {"Download %", {}},
        {"Download 1% then 2%", 1}, {"Download 000000000050%", 50},
    };
    for (const auto& c : cases) {
        // A fresh state per case is needed because an unchanged percent is not sent again: with a
        // shared one, the second case, also 7, would give no event.
        DfuRunState run;
        std::optional<int> got;
        for (const auto& e : parse_dfu_util_line(run, c.line))
            if (e.kind == FlashEvent::Kind::progress)
                got = e.percent;
        EXPECT_EQ(got, c.percent) << c.line;
        // The stage moves to writing even when the percent is unreadable, so a garbled bar still
        // counts as a download line.
        EXPECT_EQ(run.stage, FlashStage::writing) << c.line;
    }
    // Too short to be a download line: an ordinary line.
    DfuRunState run;
    EXPECT_EQ(feed(run, {"Down 5%"}), std::vector<std::string>{log_line("Down 5%")});
    EXPECT_EQ(run.stage, FlashStage::none);
}

// The same tool message can mean different things, depending on what came before it. `No DFU
// capable USB device` is a driver problem after a detach request, but a missing pedal without one.
// `Cannot open` is told apart by its product id: `ffff` means update mode, `a575` normal mode.
TEST(DfuOutput, FailureClasses) {
    struct Case {
        std::vector<std::string> lines;
        bool timed_out;
        // Empty when the tool gave no exit code, and then the general message has no code in
        // brackets. A timeout wins over any code, as the first case shows with 0.
        std::optional<int> code;
        const char* expected;
        const char* message;
    };
    const Case cases[] = {
        {{"Download 10%"},
         true,
         0,
         "timeout",
         "The update took too long and was stopped. Unplug the pedal and plug it back in: it "
         "starts the firmware it had. Then try again."},
        {{"dfu-util: More than one DFU capable USB device found!"},
         false,
         74,
         "severalDuziro",
         "More than one pedal set is connected. Unplug all but the one to update, then try again."},
        {{"send DFU detach request", "dfu-util: No DFU capable USB device available"},
         false,
         74,
         "updateModeDriver",
         "The pedal switched to update mode, but it couldn't be opened there. Install the USB "
         "drivers, unplug the pedal, plug it back in and try again."},
        {{"Cannot open DFU device 0483:ffff found on devnum 9"},
         false,
         74,
         "updateModeDriver",
         "The pedal switched to update mode, but it couldn't be opened there. Install the USB "
         "drivers, unplug the pedal, plug it back in and try again."},
        {{"dfu-util: No DFU capable USB device available"},
         false,
         74,
         "noPedal",
         "No pedal was found for the update. Check that it is plugged in. If it is, install the "
         "USB drivers and try again."},
        {{"dfu-util: Cannot open DFU device 0483:a575 found on devnum 9"},
         false,
         74,
         "noPedal",
         "No pedal was found for the update. Check that it is plugged in. If it is, install the "
         "USB drivers and try again."},
        {{"Copying data from PC to DFU device", "error: pipe"},
         false,
         74,
         "writeFailed",
         "Writing the firmware failed. Plug the pedal into another USB port, directly on the PC "
         "(no USB hub or extension cable): it starts the firmware it had. Then try again."},
        {{"something"},
         false,
         74,
         "failed",
         "The update failed. See the details below. (dfu-util exit code 74)"},
        {{}, false, std::nullopt, "failed", "The update failed. See the details below."},
    };
    for (const auto& c : cases) {
        DfuRunState run;
        feed(run, c.lines);
        const FlashError e = classify_dfu_failure(run, c.timed_out, c.code);
        EXPECT_EQ(flash_code_name(e.code), c.expected);
        EXPECT_EQ(e.message, c.message);
        // The error carries the run's whole collected log, which is empty in the timeout case
        // because a 10% bar isn't collected.
        EXPECT_EQ(e.log, run.log);
        EXPECT_EQ(e.in_update_mode, run.update_mode_seen);
    }
    // An error after the finished download is still `writeFailed`, but `download_done` is set so
    // that the caller can treat it differently.
    DfuRunState done;
    feed(done, {"Download 100%", "Download done.", "dfu-util: error"});
    const FlashError after = classify_dfu_failure(done, false, 74);
    EXPECT_EQ(after.code, FlashCode::write_failed);
    EXPECT_TRUE(after.download_done);
    // `download_done` is absent from the JSON. The expected text is parsed and dumped again so
    // that escapes such as `\n` are written the same way on both sides. The message is pasted in
    // raw, so it must contain no quote or backslash.
    EXPECT_EQ(
        after.to_json().dump(),
        json::parse(
            R"({"code":"writeFailed","message":")" + std::string(after.message) +
            R"(","inUpdateMode":false,"log":"Download 100%\nDownload done.\ndfu-util: error\n"})")
            .dump());
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// These names are what the JSON carries, so renaming one changes the answers clients receive. The
// table is written by hand: a new code needs its own row to be covered.
TEST(FlashCodes, EveryCodeHasItsWireName) {
    const std::pair<FlashCode, const char*> cases[] = {
        {FlashCode::not_verified, "notVerified"},
        {FlashCode::busy, "busy"},
        {FlashCode::timeout, "timeout"},
        {FlashCode::several_duziro, "severalDuziro"},
        {FlashCode::update_mode_driver, "updateModeDriver"},
        {FlashCode::no_pedal, "noPedal"},
        {FlashCode::write_failed, "writeFailed"},
        {FlashCode::wrong_key, "wrongKey"},
        {FlashCode::no_access, "noAccess"},
        {FlashCode::failed, "failed"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(flash_code_name(code), name);
        EXPECT_EQ(flash_error(code, "m").to_json()["code"], name);
    }
}

} // namespace
} // namespace hvn
