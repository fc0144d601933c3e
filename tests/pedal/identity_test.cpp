// The pedal's identity, firmware information and reading reference, and the answers of a pedal
// whose firmware lacks the newer reports.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pedal/hid_service.hpp"
#include "pedal_sim/pedal_fixture.hpp"

namespace hvn::test {
namespace {

using PedalIdentity = PedalTest;

// Checks how identity reports are decoded and how each command answers when its report is missing,
// short or of an unusable layout. with_report() plants raw bytes under a report id in a scenario,
// which use() loads before the test connects and invokes the command. The outcomes differ by
// command: the UID fails with a specific text, firmware information is read twice and then
// answered as null, and the reading reference separates null from a failure. The ids read show how
// many attempts were made.
json with_report(int id, const std::vector<std::uint8_t>& bytes, json scenario = json::object()) {
    scenario["reports"][fmt::format("0x{:02X}", id)] = hex_of(bytes);
    return scenario;
}

TEST_F(PedalIdentity, Uid) {
    connect();
    EXPECT_ANSWER(invoke("read_device_uid"), "37:00:45:00:12:51:33:30:38:36:39:31");
    // The read asks for a buffer of 256 bytes, far more than the UID needs; the length that comes
    // back decides whether it is complete.
    EXPECT_EQ(calls_of("hid_get_feature_report")[0].length, 256u);

    // The id, the twelve UID bytes and two more: the surplus is dropped.
    use(with_report(0x04, bytes_of("04 0A 1B 2C 3D 4E 5F 60 71 82 93 A4 05 FF FF")));
    connect();
    EXPECT_ANSWER(invoke("read_device_uid"), "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:05");

    // Eleven UID bytes. The 12 in the error counts the id byte as well, so a complete report has
    // at least 13.
    use(with_report(0x04, bytes_of("04 0A 1B 2C 3D 4E 5F 60 71 82 93 A4")));
    connect();
    EXPECT_FAILS(invoke("read_device_uid"), "Incomplete read: 12 bytes");

    use({{"faults", {fault("get", 0x04, "fail")}}});
    connect();
    LogCapture logs;
    // Unlike the "not supported" answers of the newer reports, this one carries the library's own
    // text.
    EXPECT_FAILS(invoke("read_device_uid"),
                 "Failed to read UID feature report: ioctl (GFEATURE): Broken pipe");
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(PedalIdentity, FirmwareInfo) {
    connect();
    LogCapture logs;
    EXPECT_ANSWER(invoke("read_firmware_info"),
                  json::parse(R"({"layout":2,"major":2,"minor":4,"patch":0,"minAppMajor":1,)"
                              R"("minAppMinor":2,"buildId":"b7c41e09","signingKey":"hvn-1"})"));
    EXPECT_THAT(
        logs.lines(hid_service_log_target),
        testing::ElementsAre(
            "INFO Pedal firmware 2.4.0 (build b7c41e09, layout 2), needs configurator 1.2"));
    // A usable answer ends the reading: the second attempt is made just after a failure.
    EXPECT_EQ(read_ids(), std::vector<int>{0x07});
}

TEST_F(PedalIdentity, FirmwareInfoIsReadOnceMoreAfterAFailure) {
    // Without a count the fault fires once, so the second read meets a working report.
    use({{"faults", {fault("get", 0x07, "fail")}}});
    connect();
    LogCapture logs;
    auto o = invoke("read_firmware_info");
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.value["buildId"], "b7c41e09");
    // The one line is that of the successful read; the failed first attempt leaves no trace in the
    // log.
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(read_ids(), (std::vector<int>{0x07, 0x07}));
}

// The two altered reports have 0 as their layout, or 15 bytes where a whole one has 16. The -1
// keeps a fault in force, as a single one would be cured by the second read.
TEST_F(PedalIdentity, UnusableFirmwareInfoIsNullAfterTwoReads) {
    const std::vector<json> scenarios = {
        with_report(0x07, bytes_of("07 00 02 04 00 01 02 10 62 37 63 34 31 65 30 39")),
        with_report(0x07, bytes_of("07 02 02 04 00 01 02 10 62 37 63 34 31 65 30")),
        {{"faults", {fault("get", 0x07, "wrong_id", -1)}}},
        {{"faults", {fault("get", 0x07, "fail", -1)}}},
        {{"firmware", "old"}},
    };
    for (const auto& scenario : scenarios) {
        use(scenario);
        connect();
        LogCapture logs;
        // Null is a successful answer here, not a failure: the caller can go on and treat the
        // pedal as firmware 1.0.0.
        EXPECT_ANSWER(invoke("read_firmware_info"), nullptr);
        EXPECT_THAT(logs.lines(hid_service_log_target),
                    testing::ElementsAre("INFO Firmware info not supported by this pedal's "
                                         "firmware: treating it as firmware 1.0.0"))
            << scenario.dump();
        EXPECT_EQ(read_ids(), (std::vector<int>{0x07, 0x07})) << scenario.dump();
    }
}

// Builds report 0x08 with a chosen layout and length. The offsets and the state are filled in from
// 244 bytes on, where they fit whole; shorter reports keep the bytes of report_of().
std::vector<std::uint8_t> diagnostics(int layout, std::size_t length) {
    auto r = report_of(0x08, length);
    r[1] = static_cast<std::uint8_t>(layout);
    if (length >= 244) {
        // Signed values by their bit patterns: 0xFFFFFFF9 is -7 and 0x80000000 is -2147483648, the
        // lowest 32-bit number, so a reader that dropped the sign would be noticed.
        const std::uint32_t offsets[] = {0xFFFFFFF9u, 120u, 0x80000000u};
        // Three 32-bit numbers from byte 228 on, lowest byte first: the second, 120, starts at 232
        // with 78 00 00 00. The state follows at 240.
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t k = 0; k < 4; ++k)
                r[228 + 4 * i + k] = static_cast<std::uint8_t>(offsets[i] >> (8 * k));
        r[240] = 3;
    }
    return r;
}

TEST_F(PedalIdentity, ReadingReference) {
    connect();
    EXPECT_ANSWER(invoke("read_reading_reference"),
                  json::parse(R"({"offsets":[-1200,3400,150],"state":1})"));

    // Layout 4 with 244 bytes is enough, and a later layout with a longer report reads the same.
    // One byte less, or layout 3, answers null: the diagnostics exist but hold no reference.
    const std::pair<std::vector<std::uint8_t>, json> answers[] = {
        {diagnostics(4, 244), json::parse(R"({"offsets":[-7,120,-2147483648],"state":3})")},
        {diagnostics(5, 256), json::parse(R"({"offsets":[-7,120,-2147483648],"state":3})")},
        {diagnostics(4, 243), nullptr},
        {diagnostics(3, 256), nullptr},
    };
    for (const auto& [report, expected] : answers) {
        use(with_report(0x08, report));
        connect();
        EXPECT_ANSWER(invoke("read_reading_reference"), expected);
    }
    // Here the diagnostics as a whole count as missing, which is a failure and not null: layout 0,
    // a report of just 167 bytes, or no proper answer at all.
    const std::vector<json> unsupported = {
        with_report(0x08, diagnostics(0, 256)),
        with_report(0x08, diagnostics(4, 167)),
        {{"faults", {fault("get", 0x08, "wrong_id")}}},
        {{"faults", {fault("get", 0x08, "fail")}}},
        {{"firmware", "old"}},
    };
    for (const auto& scenario : unsupported) {
        use(scenario);
        connect();
        LogCapture logs;
        EXPECT_FAILS(invoke("read_reading_reference"),
                     "Input diagnostics not supported by this pedal's firmware");
        EXPECT_TRUE(logs.lines().empty());
        EXPECT_EQ(read_ids(), std::vector<int>{0x08});
    }
}

TEST_F(PedalIdentity, OldFirmwareLacksTheNewerReports) {
    use({{"firmware", "old"}});
    connect();
    LogCapture logs;
    EXPECT_FAILS(invoke("read_brake_zero"), "Brake zero not supported by this pedal's firmware");
    EXPECT_FAILS(invoke("read_brake_linearization"),
                 "Brake linearization not supported by this pedal's firmware");
    EXPECT_FAILS(invoke("read_input_response"),
                 "Input response not supported by this pedal's firmware");
    // Checked before the write below, whose resends and failure are not part of this claim.
    EXPECT_TRUE(logs.lines().empty());
    // The older reports are all there.
    EXPECT_ANSWER(invoke("read_active_curve"), 1);
    EXPECT_ANSWER(invoke("read_preset_name", {{"slotId", 2}}), "Profile 2");
    // Slot 10 is the last one, so the highest calibration is there as well.
    EXPECT_TRUE(invoke("read_calibration", {{"slot", 10}}).ok);
    // A write of a newer report is not taken, resent, and answered with the library's text.
    EXPECT_FAILS(
        invoke("write_input_response",
               {{"response",
                 {{"preset", 1}, {"filterOrder", 3}, {"filterFs", 10}, {"average", {4, 4, 4}}}}}),
        "Failed to save the input response: ioctl (SFEATURE): Broken pipe");
    // The first attempt and its three resends; the old pedal refuses each of them.
    EXPECT_EQ(sent().size(), 4u);
}

} // namespace
} // namespace hvn::test
