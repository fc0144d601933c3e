// Calibrations, curves, profile names and the two selectors, against the simulated pedal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pedal/hid_service.hpp"
#include "pedal_sim/pedal_fixture.hpp"

namespace hvn::test {
namespace {

// Runs the pedal commands by name and checks them from three sides: the answer given, the feature
// reports that reach the simulated pedal as hex, and the lines logged under the service or preset
// target. Reports planted with set_report stand for pedals that answer short, odd or not at all.
// What sent() returns builds up over a test, so a second write is checked either after clear_calls
// or as a longer list. The last test leaves the shared fixture's application aside and runs one
// application per command, to let failing writes retry at the same time.
constexpr const char* preset_target = "hvn_configurator_lib::preset";

using PedalSettings = PedalTest;

// Serves both as the config argument of a write and as the expected answer of a read. The
// report_id matters just for answers, since a write takes its report ID from the slot.
json calibration(std::int32_t o1, std::int32_t o2, std::int32_t o3, std::int32_t s1,
                 std::int32_t s2, std::int32_t s3, int report_id = 0) {
    json c = json::object();
    c["report_id"] = report_id;
    c["ch1_offset"] = o1;
    c["ch2_offset"] = o2;
    c["ch3_offset"] = o3;
    c["ch1_scale"] = s1;
    c["ch2_scale"] = s2;
    c["ch3_scale"] = s3;
    return c;
}

// Makes a rising run, so that a point which lands in the wrong place shows up: points(0xFF00) goes
// from 0xFF00 to 0xFF10. The default of 17 is the length write_curve accepts.
std::vector<std::uint16_t> points(std::uint16_t base, std::size_t n = 17) {
    std::vector<std::uint16_t> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint16_t>(base + i);
    return p;
}

// The curve expected from a pedal nobody has written to. Each point is i/16 of 65535, rounded half
// away from zero: point 1 is 4095.94 and becomes 4096, point 8 is 32767.5 and becomes 32768.
json linear_curve_answer(int report_id) {
    std::vector<std::uint16_t> linear;
    for (int i = 0; i <= 16; ++i)
        linear.push_back(static_cast<std::uint16_t>(std::lround(i / 16.0 * 65535)));
    json j = json::object();
    j["report_id"] = report_id;
    j["accelerator"] = linear;
    j["brake"] = linear;
    j["clutch"] = linear;
    return j;
}

TEST_F(PedalSettings, ReadsCalibrations) {
    connect();
    // The report ID of a calibration is 0x20 plus the slot, so slot 1 is read through 0x21, with a
    // single read.
    EXPECT_ANSWER(invoke("read_calibration", {{"slot", 1}}),
                  calibration(9150000, 8391000, 8980000, 2350000, 3200000, 2600000, 0x21));
    EXPECT_EQ(read_ids(), std::vector<int>{0x21});

    // Six little-endian signed 32-bit values follow the ID byte: 00010000 is 256 and FEFFFFFF is
    // -2. The first byte is 0x77 although the report is stored under 0x24, which shows that the
    // answer's report_id comes from the bytes received. The two bytes past the 25 needed are
    // ignored.
    auto report = bytes_of("77 00010000 FEFFFFFF 00000000 FFFFFFFF 01000000 02000000 AABB");
    pedal_sim::set_report(0x24, report);
    EXPECT_ANSWER(invoke("read_calibration", {{"slot", 4}}),
                  calibration(256, -2, 0, -1, 1, 2, 0x77));
    // One byte short of the ID plus six values of four bytes, 1 + 24 = 25.
    report.resize(24);
    pedal_sim::set_report(0x24, report);
    EXPECT_FAILS(invoke("read_calibration", {{"slot", 4}}), "Expected at least 25 bytes, got 24");
    // An empty stored report makes the simulated read itself fail, which is a different path from
    // a read that succeeds but is too short.
    pedal_sim::set_report(0x24, {});
    EXPECT_FAILS(invoke("read_calibration", {{"slot", 4}}),
                 "HID read error: ioctl (GFEATURE): Broken pipe");
}

TEST_F(PedalSettings, WritesCalibrationsAsTheReportLayout) {
    connect();
    LogCapture logs;
    // The values differ from each other, so swapped channels would show, and 0x01020304 going out
    // as 04030201 fixes the byte order.
    EXPECT_ANSWER(invoke("write_calibration",
                         {{"slot", 3}, {"config", calibration(256, -2, 7, 1, 2, 0x01020304)}}),
                  "Calibration saved to profile 3");
    EXPECT_EQ(sent(), std::vector<std::string>{"23"
                                               "00010000"
                                               "feffffff"
                                               "07000000"
                                               "01000000"
                                               "02000000"
                                               "04030201"});
    EXPECT_THAT(
        logs.lines(hid_service_log_target),
        testing::ElementsAre("INFO Writing hardware calibration to slot 3 (report ID 0x23)"));
    // Reading the slot back gives 0x23 as report_id, where the config that was written held 0.
    EXPECT_ANSWER(invoke("read_calibration", {{"slot", 3}}),
                  calibration(256, -2, 7, 1, 2, 0x01020304, 0x23));

    // Without this, sent() would still hold the write to slot 3 and the comparison with a single
    // report would fail.
    pedal_sim::clear_calls();
    // Slot 10 gives 0x20 + 10 = 0x2A. The 99 in the config must not reach the wire. The 24 zero
    // digits are the three offsets of four bytes each.
    EXPECT_ANSWER(
        invoke("write_calibration", {{"slot", 10}, {"config", calibration(0, 0, 0, 1, 1, 1, 99)}}),
        "Calibration saved to profile 10");
    EXPECT_EQ(sent(),
              std::vector<std::string>{"2a" + std::string(24, '0') + "010000000100000001000000"});
    EXPECT_EQ(logs.lines(hid_service_log_target).back(),
              "INFO Writing hardware calibration to slot 10 (report ID 0x2A)");
}

TEST_F(PedalSettings, RefusesCalibrationScalesOfZeroOrBelow) {
    connect();
    LogCapture logs;
    // Two scales are bad here, -5 and 0. The channels are checked in order, so the message names
    // ch1 and stops there.
    EXPECT_FAILS(
        invoke("write_calibration", {{"slot", 2}, {"config", calibration(0, 0, 0, -5, 0, 1)}}),
        "Calibration scale -5 for ch1 (clutch) must be above 0");
    // The refusal comes after the line announcing the write, so a log shows both even though no
    // report went out.
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre("INFO Writing hardware calibration to slot 2 (report ID 0x22)",
                                     "ERROR HID write error during calibration: Calibration scale "
                                     "-5 for ch1 (clutch) must be above 0"));
    EXPECT_FAILS(
        invoke("write_calibration", {{"slot", 2}, {"config", calibration(0, 0, 0, 1, 1, 0)}}),
        "Calibration scale 0 for ch3 (throttle) must be above 0");
    EXPECT_TRUE(sent().empty());
}

TEST_F(PedalSettings, CalibrationSelector) {
    connect();
    EXPECT_ANSWER(invoke("read_active_calibration"), 1);
    LogCapture logs;
    EXPECT_ANSWER(invoke("set_active_calibration", {{"slotId", 7}}),
                  "Active calibration changed to profile 7");
    // A selector is set with two bytes, its report ID 0x20 and the slot number.
    EXPECT_EQ(sent(), std::vector<std::string>{"2007"});
    EXPECT_THAT(logs.lines(preset_target),
                testing::ElementsAre("INFO Commanding hardware to switch to Calibration Preset 7"));
    EXPECT_ANSWER(invoke("read_active_calibration"), 7);
    // No length test: a pedal that fills only the id answers the zero the buffer held.
    pedal_sim::set_report(0x20, {0x20});
    EXPECT_ANSWER(invoke("read_active_calibration"), 0);
    // A failing read is still an error; the zero above is answered just when the read itself
    // succeeds.
    pedal_sim::set_report(0x20, {});
    EXPECT_FAILS(invoke("read_active_calibration"), "ioctl (GFEATURE): Broken pipe");
}

TEST_F(PedalSettings, ReadsAndWritesCurves) {
    connect();
    EXPECT_ANSWER(invoke("read_curve", {{"slot", 1}}), linear_curve_answer(0x11));
    LogCapture logs;
    // Each channel starts from its own base, so the offsets checked below tell the three channels
    // apart.
    EXPECT_ANSWER(invoke("write_curve", {{"slot", 3},
                                         {"accelerator", points(0x0100)},
                                         {"brake", points(0x0200)},
                                         {"clutch", points(0xFF00)}}),
                  "Curve updated successfully");
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre("INFO Writing response curve to slot 3 (report ID 0x13)"));
    const auto sends = sent();
    ASSERT_EQ(sends.size(), 1u);
    const auto bytes = bytes_of(sends[0]);
    // The ID, one more byte and three channels of 17 two-byte points: 2 + 3 * 34 = 104.
    ASSERT_EQ(bytes.size(), 104u);
    // After 0x13 and a zero byte, the accelerator starts at offset 2 with 0x0100 and 0x0101, low
    // byte first.
    EXPECT_EQ(hex_of({bytes.begin(), bytes.begin() + 6}), "130000010101");
    // The brake begins at 2 + 34 = 36 with 0x0200.
    EXPECT_EQ(hex_of({bytes.begin() + 36, bytes.begin() + 38}), "0002");
    // The last two bytes are the clutch's seventeenth point, 0xFF00 + 16 = 0xFF10.
    EXPECT_EQ(hex_of({bytes.begin() + 102, bytes.end()}), "10ff");

    auto answer = invoke("read_curve", {{"slot", 3}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value["clutch"], json(points(0xFF00)));
    // The answer keeps its keys in the order they were inserted. Sorted by name, accelerator would
    // come first.
    EXPECT_EQ(answer.value.begin().key(), "report_id");

    // As with calibrations, the answer's report_id is the byte the pedal returned, here 0x55, and
    // not the ID that was asked for.
    auto report = bytes;
    report[0] = 0x55;
    pedal_sim::set_report(0x13, report);
    EXPECT_EQ(invoke("read_curve", {{"slot", 3}}).value["report_id"], 0x55);
    // One byte below the full 104 is refused, so a curve is never answered with its last point cut
    // in half.
    report.resize(103);
    pedal_sim::set_report(0x13, report);
    EXPECT_FAILS(invoke("read_curve", {{"slot", 3}}), "Incomplete read: 103 bytes");
    pedal_sim::set_report(0x13, {});
    EXPECT_FAILS(invoke("read_curve", {{"slot", 3}}),
                 "Failed to read feature report: ioctl (GFEATURE): Broken pipe");
}

TEST_F(PedalSettings, RefusesCurvesWithoutSeventeenPoints) {
    connect();
    LogCapture logs;
    // One channel with 16 points is enough to refuse the whole write, even though the other two
    // are right.
    EXPECT_FAILS(invoke("write_curve", {{"slot", 2},
                                        {"accelerator", points(0)},
                                        {"brake", points(0, 16)},
                                        {"clutch", points(0)}}),
                 "Invalid curve length. All channels must have exactly 17 points");
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre("INFO Writing response curve to slot 2 (report ID 0x12)",
                                     "ERROR Invalid curve length. All channels must have exactly "
                                     "17 points"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(PedalSettings, CurveSelector) {
    connect();
    EXPECT_ANSWER(invoke("read_active_curve"), 1);
    LogCapture logs;
    // Unlike the other slots used in this test, 0 has no stored curve read here, yet the selector
    // accepts it and sends it as it is.
    EXPECT_ANSWER(invoke("set_active_preset", {{"slotId", 0}}), "Hardware switched to profile 0");
    EXPECT_ANSWER(invoke("set_active_preset", {{"slotId", 10}}), "Hardware switched to profile 10");
    EXPECT_EQ(sent(), (std::vector<std::string>{"1000", "100a"}));
    EXPECT_THAT(logs.lines(preset_target),
                testing::ElementsAre("INFO Commanding hardware to switch to Curve Preset 0",
                                     "INFO Commanding hardware to switch to Curve Preset 10"));
    EXPECT_ANSWER(invoke("read_active_curve"), 10);
    // A report holding nothing but its ID is answered as slot 0, the same leniency as for the
    // calibration selector.
    pedal_sim::set_report(0x10, {0x10});
    EXPECT_ANSWER(invoke("read_active_curve"), 0);
}

TEST_F(PedalSettings, ProfileNames) {
    connect();
    EXPECT_ANSWER(invoke("read_preset_name", {{"slotId", 1}}), "Profile 1");
    LogCapture logs;
    EXPECT_ANSWER(invoke("write_preset_name", {{"slotId", 5}, {"name", "ABCDEFGHIJKLMNOPQRSTUV"}}),
                  "Saved name to profile 5");
    EXPECT_THAT(logs.lines(preset_target),
                testing::ElementsAre("INFO Writing new preset name 'ABCDEFGHIJKLMNOPQRSTUV' to "
                                     "preset5"));
    // A name takes 16 bytes after the ID. The 22 letters are cut to 15, A to O, so that a closing
    // zero byte still fits.
    EXPECT_EQ(sent(), std::vector<std::string>{"35"
                                               "4142434445464748494a4b4c4d4e4f"
                                               "00"});
    EXPECT_ANSWER(invoke("read_preset_name", {{"slotId", 5}}), "ABCDEFGHIJKLMNO");

    // Pairs of a name written and the name read back. Outer blanks are trimmed and a zero byte
    // ends the name; the length 7 is given explicitly because the plain constructor would itself
    // stop at that byte. The last name is eight two-byte letters, 16 bytes: a cut at 15 would
    // split the eighth letter, so seven whole letters come back.
    const std::pair<std::string, std::string> round_trips[] = {
        {"  Wet track \t", "Wet track"},
        {"", ""},
        {std::string("Dry\0Wet", 7), "Dry"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const auto& [name, back] : round_trips) {
        EXPECT_ANSWER(invoke("write_preset_name", {{"slotId", 9}, {"name", name}}),
                      "Saved name to profile 9");
        EXPECT_ANSWER(invoke("read_preset_name", {{"slotId", 9}}), back);
    }
    // All 16 name bytes are used and no zero closes them, so the reader has to stop at the end of
    // the field by itself.
    pedal_sim::set_report(0x32, bytes_of("32 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"));
    EXPECT_ANSWER(invoke("read_preset_name", {{"slotId", 2}}), "ABCDEFGHIJKLMNOP");
    // 0xFF can't occur in UTF-8, and comes back as the replacement character U+FFFD, the bytes EF
    // BF BD.
    pedal_sim::set_report(0x32, bytes_of("32 41 FF 42"));
    // The literal is split because B is also a hex digit and would otherwise be read as part of
    // the escape before it.
    EXPECT_ANSWER(invoke("read_preset_name", {{"slotId", 2}}), "A\xEF\xBF\xBD"
                                                               "B");
    pedal_sim::set_report(0x32, {});
    EXPECT_FAILS(invoke("read_preset_name", {{"slotId", 2}}),
                 "HID read error: ioctl (GFEATURE): Broken pipe");
}

TEST_F(PedalSettings, EveryWriteAnswersAndLogsItsSendFailure) {
    // With times at -1 the fault doesn't wear off, so the retries of a write meet it as well.
    use({{"faults", {{{"op", "send"}, {"times", -1}}}}});
    // An empty logged means that the log line carries the same text as the answer. The calibration
    // write is the one case here where the two differ.
    struct Case {
        const char* cmd;
        json args;
        const char* target;
        std::string answer;
        std::string logged;
    };
    const std::string e = "ioctl (SFEATURE): Broken pipe";
    const std::vector<Case> cases = {
        {"write_calibration",
         {{"slot", 1}, {"config", calibration(0, 0, 0, 1, 1, 1)}},
         hid_service_log_target,
         "HID write error: " + e,
         "HID write error during calibration: HID write error: " + e},
        {"set_active_calibration",
         {{"slotId", 2}},
         preset_target,
         "Failed to set active calibration: " + e,
         ""},
        {"write_curve",
         {{"slot", 1}, {"accelerator", points(0)}, {"brake", points(0)}, {"clutch", points(0)}},
         hid_service_log_target,
         "Failed to send curve packet: " + e,
         ""},
        {"set_active_preset",
         {{"slotId", 2}},
         preset_target,
         "Failed to set the active profile: " + e,
         ""},
        {"write_preset_name",
         {{"slotId", 2}, {"name", "x"}},
         preset_target,
         "Failed to save the profile name: " + e,
         ""},
        {"write_brake_zero",
         {{"zeroRaw", 2}},
         hid_service_log_target,
         "Failed to save brake zero: " + e,
         ""},
        {"write_brake_linearization",
         {{"linearization",
           {{"enabled", false},
            {"startCounts", 0},
            {"stepCounts", 0},
            {"tableId", 0},
            {"footCenti", json::array()}}}},
         hid_service_log_target,
         "Failed to save brake linearization: " + e,
         ""},
        {"write_input_response",
         {{"response",
           {{"preset", 0}, {"filterOrder", 0}, {"filterFs", 0}, {"average", {0, 0, 0}}}}},
         hid_service_log_target,
         "Failed to save the input response: " + e,
         ""},
    };
    // One application each, so that the resending writes wait side by side.
    std::vector<std::unique_ptr<TestApp>> apps;
    std::vector<std::uint64_t> ids;
    LogCapture logs;
    // start returns before the command has finished, so the retry pauses of all the commands run
    // at once instead of adding up. The connection is made with invoke, which has to succeed
    // before the write begins.
    for (const auto& c : cases) {
        apps.push_back(std::make_unique<TestApp>());
        ASSERT_TRUE(apps.back()->invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}).ok);
        ids.push_back(apps.back()->start(c.cmd, c.args));
    }
    // cases, apps and ids share one index, so the outcome at i belongs to the command at i. The 20
    // seconds are a ceiling for one wait, not an expected duration.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto o = apps[i]->transport->wait(ids[i], std::chrono::seconds(20));
        ASSERT_TRUE(o.has_value()) << cases[i].cmd;
        EXPECT_FALSE(o->ok) << cases[i].cmd;
        EXPECT_EQ(o->value, json(cases[i].answer)) << cases[i].cmd;
        const std::string line =
            "ERROR " + (cases[i].logged.empty() ? cases[i].answer : cases[i].logged);
        EXPECT_THAT(logs.lines(cases[i].target), testing::Contains(line)) << cases[i].cmd;
    }
    // Every command is tried four times before it gives up: 8 cases make 32 sends.
    EXPECT_EQ(calls_of("hid_send_feature_report").size(), 4 * cases.size());
    // Even with eight applications sending side by side, the simulator must not have counted any
    // overlapping calls.
    EXPECT_EQ(pedal_sim::overlaps(), 0u);
}

} // namespace
} // namespace hvn::test
