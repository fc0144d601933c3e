// Brake zero, brake linearization and input response, against the simulated pedal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pedal/hid_service.hpp"
#include "pedal_sim/pedal_fixture.hpp"

namespace hvn::test {
namespace {

using PedalBrake = PedalTest;

// Drives the brake commands end to end: a test shapes the simulated pedal, connects, invokes a
// command by name and compares the answer, the raw bytes sent and the lines logged. JSON helpers
// build both write arguments and expected read answers, so a written table or response can be
// compared directly with what is read back. Replacing the scenario with use() is followed by a
// fresh connect() before the next command. Bytes planted with set_report() reach the reader
// without passing the write checks.
json linearization(bool enabled, std::int64_t start, std::uint32_t step, std::uint32_t id,
                   const std::vector<std::uint16_t>& points) {
    json j = json::object();
    j["enabled"] = enabled;
    j["startCounts"] = start;
    j["stepCounts"] = step;
    j["tableId"] = id;
    j["footCenti"] = points;
    return j;
}

// The same JSON shape serves as the argument of a write and as the expected answer of a read.
json response(int preset, int order, int fs, std::vector<int> average) {
    json j = json::object();
    j["preset"] = preset;
    j["filterOrder"] = order;
    j["filterFs"] = fs;
    j["average"] = average;
    return j;
}

TEST_F(PedalBrake, BrakeZero) {
    connect();
    EXPECT_ANSWER(invoke("read_brake_zero"), 8391000);
    LogCapture logs;
    // 16777215 is 0xFFFFFF, the largest 24-bit value, and 0 the smallest, so both ends of the
    // accepted range are written.
    EXPECT_ANSWER(invoke("write_brake_zero", {{"zeroRaw", 16777215}}), "Brake zero saved");
    EXPECT_ANSWER(invoke("write_brake_zero", {{"zeroRaw", 0}}), "Brake zero saved");
    // Report 0x05 is the id followed by the value in four bytes, lowest first: 0xFFFFFF becomes ff
    // ff ff 00.
    EXPECT_EQ(sent(), (std::vector<std::string>{"05ffffff00", "0500000000"}));
    // One past the range, 2^24, is refused before anything is sent, which is why the count below
    // stays at two. Its "Writing" line is still logged, because that line comes before the range
    // check.
    EXPECT_FAILS(invoke("write_brake_zero", {{"zeroRaw", 16777216}}),
                 "Brake zero 16777216 is not a 24-bit ADC value");
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre("INFO Writing brake zero 16777215 to the pedal",
                                     "INFO Writing brake zero 0 to the pedal",
                                     "INFO Writing brake zero 16777216 to the pedal",
                                     "ERROR Brake zero 16777216 is not a 24-bit ADC value"));

    // The four value bytes 00 00 00 01 read lowest first give 0x01000000 = 16777216. A read passes
    // on what the pedal holds without the 24-bit check of the write, and the sixth byte, 77, is
    // ignored.
    pedal_sim::set_report(0x05, bytes_of("05 00 00 00 01 77"));
    EXPECT_ANSWER(invoke("read_brake_zero"), 16777216);
}

TEST_F(PedalBrake, BrakeZeroNotSupported) {
    // Four ways to lack the report: one byte too short (four instead of five), an answer under
    // another id, a failed read and old firmware. The caller gets the same text for each.
    const std::vector<json> scenarios = {
        {{"reports", {{"0x05", "05 00 00 01"}}}},
        {{"faults", {fault("get", 0x05, "wrong_id")}}},
        {{"faults", {fault("get", 0x05, "fail")}}},
        {{"firmware", "old"}},
    };
    for (const auto& scenario : scenarios) {
        use(scenario);
        connect();
        LogCapture logs;
        EXPECT_FAILS(invoke("read_brake_zero"),
                     "Brake zero not supported by this pedal's firmware");
        // A pedal without this report is an expected case, so nothing is logged for it.
        EXPECT_TRUE(logs.lines().empty());
        EXPECT_EQ(read_ids(), std::vector<int>{0x05}) << "read once, no resend";
    }
}

// The pedal's table counts from its brake zero: it begins at the load on the sensor at rest and
// ends within the calibrated brake, so every reading of the brake's travel has its foot force.
TEST_F(PedalBrake, DefaultTableSpansTheCalibratedBrake) {
    connect();
    const auto zero = invoke("read_brake_zero");
    const auto table = invoke("read_brake_linearization");
    const auto calibration = invoke("read_calibration", {{"slot", 1}});
    // The values are taken apart below, so the test must stop here if one of the three reads
    // failed.
    ASSERT_TRUE(zero.ok && table.ok && calibration.ok) << calibration.value;
    const auto start = table.value["startCounts"].get<std::int64_t>();
    const auto step = table.value["stepCounts"].get<std::int64_t>();
    const auto& points = table.value["footCenti"];
    // startCounts is relative to the brake zero; adding the zero turns it into a raw sensor
    // reading that can be compared with the calibration.
    const std::int64_t first = zero.value.get<std::int64_t>() + start;
    // N points span N - 1 steps, so a table of 65 points ends 64 steps after its first.
    const std::int64_t last = first + step * static_cast<std::int64_t>(points.size() - 1);
    // The calibration holds the brake as ch2: the offset is its reading at rest, and offset +
    // scale its reading at 100 %.
    const auto offset = calibration.value["ch2_offset"].get<std::int64_t>();
    const auto scale = calibration.value["ch2_scale"].get<std::int64_t>();
    EXPECT_GT(first, offset);
    // scale / 100 is one percent of the travel, so the table has to begin above the rest reading
    // but within its first percent.
    EXPECT_LT(first, offset + scale / 100) << "the table begins near the brake's rest";
    EXPECT_GE(last, offset + scale) << "and reaches its 100 % reading";
    EXPECT_LT(last, 16'609'442) << "below the sensor's top";
    // Foot forces in hundredths of a kgf, rising from the rest over the travel.
    EXPECT_GT(points.front().get<int>(), 0);
    EXPECT_GE(points.back().get<int>(), 10 * points.front().get<int>());
    // Strictly rising, which asks more of the default table than the write check does: that one
    // accepts equal neighbours.
    for (std::size_t i = 1; i < points.size(); ++i)
        EXPECT_GT(points[i].get<int>(), points[i - 1].get<int>()) << i;
}

TEST_F(PedalBrake, BrakeLinearization) {
    connect();
    auto read = invoke("read_brake_linearization");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.value["enabled"], true);
    EXPECT_EQ(read.value["tableId"], 6699);
    EXPECT_EQ(read.value["footCenti"].size(), 65u);

    std::vector<std::uint16_t> points(65);
    // The points run from 1000 to 1064, all different, so a point written to the wrong place would
    // show in the bytes or in the table read back.
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<std::uint16_t>(1000 + i);
    LogCapture logs;
    EXPECT_ANSWER(invoke("write_brake_linearization",
                         {{"linearization", linearization(true, 0, 1, 6699, points)}}),
                  "Brake linearization saved");
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre("INFO Writing brake linearization to the pedal: enabled "
                                     "true, 65 points, table 0x00001A2B"));
    const auto sends = sent();
    ASSERT_EQ(sends.size(), 1u);
    const auto bytes = bytes_of(sends[0]);
    // 17 bytes of header and 65 points of two bytes each: 17 + 130 = 147.
    ASSERT_EQ(bytes.size(), 147u);
    // In order: the id 06, enabled 01, the point count 0x41 = 65, two zero bytes, then start, step
    // and table id in four bytes each, lowest first. 6699 is 0x1A2B, hence 2b 1a 00 00. The first
    // point follows at byte 17: 1000 = 0x03E8, sent as e8 03.
    EXPECT_EQ(hex_of({bytes.begin(), bytes.begin() + 19}), "0601410000"
                                                           "00000000"
                                                           "01000000"
                                                           "2b1a0000"
                                                           "e803");
    // The last point starts at 17 + 2 * 64 = 145; 1064 is 0x0428, sent as 28 04.
    EXPECT_EQ(hex_of({bytes.begin() + 145, bytes.end()}), "2804");
    EXPECT_ANSWER(invoke("read_brake_linearization"), linearization(true, 0, 1, 6699, points));

    // Forgets the first write, so that sent() below holds just the second.
    pedal_sim::clear_calls();
    // A disabled table may be empty and have a step of 0. The negative start travels in two's
    // complement: -16777216 is 0xFF000000, sent as 00 00 00 ff.
    EXPECT_ANSWER(invoke("write_brake_linearization",
                         {{"linearization", linearization(false, -16777216, 0, 0, {})}}),
                  "Brake linearization saved");
    // The report keeps its full 147 bytes without points: the 260 zero digits are the 130 bytes of
    // the 65 unused places.
    EXPECT_EQ(sent(), std::vector<std::string>{"060000"
                                               "0000"
                                               "000000ff"
                                               "00000000"
                                               "00000000" +
                                               std::string(260, '0')});
}

TEST_F(PedalBrake, RefusesLinearizationsOfTheWrongShape) {
    connect();
    LogCapture logs;
    // The limit of 65 points holds for a disabled table too, and has its own text.
    EXPECT_FAILS(invoke("write_brake_linearization",
                        {{"linearization",
                          linearization(false, 0, 0, 1, std::vector<std::uint16_t>(66, 5))}}),
                 "At most 65 points, got 66");
    // Two rising points and a step of 1 satisfy what the message lists; what stands out is the
    // start of -16777216, which the disabled table of the test above was allowed to have.
    EXPECT_FAILS(invoke("write_brake_linearization",
                        {{"linearization", linearization(true, -16777216, 1, 1, {1, 2})}}),
                 "Invalid brake linearization: needs 2-65 non-decreasing points and a step");
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre(
                    "INFO Writing brake linearization to the pedal: enabled false, 66 points, "
                    "table 0x00000001",
                    "ERROR At most 65 points, got 66",
                    "INFO Writing brake linearization to the pedal: enabled true, 2 points, "
                    "table 0x00000001",
                    "ERROR Invalid brake linearization: needs 2-65 non-decreasing points and a "
                    "step"));
    // Both refusals come before the exchange with the pedal.
    EXPECT_TRUE(sent().empty());
}

TEST_F(PedalBrake, BrakeLinearizationNotSupported) {
    // One byte less than the 147 of a whole report, enough to make the table unreadable.
    auto short_report = report_of(0x06, 146);
    const std::vector<json> scenarios = {
        {{"reports", {{"0x06", hex_of(short_report)}}}},
        {{"faults", {fault("get", 0x06, "wrong_id")}}},
        {{"faults", {fault("get", 0x06, "fail")}}},
    };
    for (const auto& scenario : scenarios) {
        use(scenario);
        connect();
        EXPECT_FAILS(invoke("read_brake_linearization"),
                     "Brake linearization not supported by this pedal's firmware");
    }
}

TEST_F(PedalBrake, InputResponse) {
    connect();
    EXPECT_ANSWER(invoke("read_input_response"), response(1, 3, 10, {4, 4, 4}));
    LogCapture logs;
    // Bytes of the first write: id 0a, a fixed 01, preset ff, order 04, FS 20 as 14 00 (lowest
    // first), the averages 02 04 08 and a closing 00. The second shows that preset 1 is accepted
    // with its other fields at zero.
    EXPECT_ANSWER(invoke("write_input_response", {{"response", response(255, 4, 20, {2, 4, 8})}}),
                  "Input response saved");
    EXPECT_ANSWER(invoke("write_input_response", {{"response", response(1, 0, 0, {0, 0, 0})}}),
                  "Input response saved");
    EXPECT_EQ(sent(), (std::vector<std::string>{"0a01ff04140002040800", "0a010100000000000000"}));
    // Refused before sending, so two reports remain sent. The error repeats the whole response, in
    // the wording of the log line.
    EXPECT_FAILS(invoke("write_input_response", {{"response", response(3, 4, 10, {4, 4, 4})}}),
                 "Invalid input response: preset 3, sinc4 FS 10, average [4, 4, 4]");
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre(
                    "INFO Writing input response to the pedal: preset 255, sinc4 FS 20, average "
                    "[2, 4, 8]",
                    "INFO Writing input response to the pedal: preset 1, sinc0 FS 0, average "
                    "[0, 0, 0]",
                    "INFO Writing input response to the pedal: preset 3, sinc4 FS 10, average "
                    "[4, 4, 4]",
                    "ERROR Invalid input response: preset 3, sinc4 FS 10, average [4, 4, 4]"));

    // A read does not apply the write's check: preset 7 is passed on as it stands. FS is 2C 01,
    // lowest first, 0x012C = 300; the averages are 00 11 02, that is 0, 17 and 2, and the last
    // byte is ignored.
    pedal_sim::set_report(0x0A, bytes_of("0A 01 07 04 2C 01 00 11 02 FF"));
    EXPECT_ANSWER(invoke("read_input_response"), response(7, 4, 300, {0, 17, 2}));
}

TEST_F(PedalBrake, InputResponseNotSupported) {
    // The first report has 00 in its second byte where a usable one has 01; the second has nine
    // bytes instead of ten.
    const std::vector<json> scenarios = {
        {{"reports", {{"0x0A", "0A 00 01 03 0A 00 04 04 04 00"}}}},
        {{"reports", {{"0x0A", "0A 01 01 03 0A 00 04 04 04"}}}},
        {{"faults", {fault("get", 0x0A, "wrong_id")}}},
        {{"faults", {fault("get", 0x0A, "fail")}}},
    };
    for (const auto& scenario : scenarios) {
        use(scenario);
        connect();
        EXPECT_FAILS(invoke("read_input_response"),
                     "Input response not supported by this pedal's firmware");
    }
}

} // namespace
} // namespace hvn::test
