// Live readings: feature report 0x02 and the newest gamepad input report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pedal_sim/pedal_fixture.hpp"

namespace hvn::test {
namespace {

// Scripts a simulated pedal, connects to it and checks what read_live_values answers, along with
// the HID calls it made on the way. SetUp connects with no input reports arriving. A test then
// queues reports built by axes_report, or calls use_input to swap the scenario and connect again.
// The expected answer comes from live, and input_reads turns the call log into pairs that show the
// order of drain and wait.
class PedalLive : public PedalTest {
protected:
    void SetUp() override { use_input("none"); }
    void use_input(const std::string& mode, json extra = json::object()) {
        // The three readings differ, so swapped channels would show. live() repeats the same
        // numbers, so change both together.
        json scenario = {{"live", {{"ch1", 0x123456}, {"ch2", 8391000}, {"ch3", 16777215}}},
                         {"input", {{"mode", mode}}}};
        // An extra key replaces the whole top-level entry of that name, so passing "input" here
        // would discard the mode.
        for (auto& [k, v] : extra.items())
            scenario[k] = v;
        use(scenario);
        connect();
    }
    // Builds id 0x01 and three 16-bit axes, low byte first: 0x1234 becomes 34 12. The length then
    // cuts or zero-pads the result, so 6 drops the high byte of the third axis.
    static std::vector<std::uint8_t> axes_report(std::uint16_t a1, std::uint16_t a2,
                                                 std::uint16_t a3, std::size_t length = 7) {
        std::vector<std::uint8_t> r = {0x01,
                                       static_cast<std::uint8_t>(a1),
                                       static_cast<std::uint8_t>(a1 >> 8),
                                       static_cast<std::uint8_t>(a2),
                                       static_cast<std::uint8_t>(a2 >> 8),
                                       static_cast<std::uint8_t>(a3),
                                       static_cast<std::uint8_t>(a3 >> 8)};
        r.resize(length, 0);
        return r;
    }
    static json live(std::uint16_t a1, std::uint16_t a2, std::uint16_t a3) {
        json j = json::object();
        j["raw"] = {{"ch1", 0x123456}, {"ch2", 8391000}, {"ch3", 16777215}};
        j["gamepad"] = json::object();
        j["gamepad"]["axis_1"] = a1;
        j["gamepad"]["axis_2"] = a2;
        j["gamepad"]["axis_3"] = a3;
        return j;
    }
    // (timeout, result) of every input read.
    static std::vector<std::pair<int, long long>> input_reads() {
        // The result is hidapi's return value: a byte count, 0 when nothing came, or -1 on
        // failure.
        std::vector<std::pair<int, long long>> out;
        for (const auto& c : calls_of("hid_read_timeout"))
            out.emplace_back(c.timeout_ms, c.result);
        return out;
    }
};

using Reads = std::vector<std::pair<int, long long>>;

// Timeout 0 marks a drain read. Three reads return the reports and a fourth returns 0, which ends
// the loop. The 64-byte report in the middle shows that longer ones are drained the same way.
TEST_F(PedalLive, AnswersTheNewestQueuedReportAndDrainsTheRest) {
    pedal_sim::queue_input(axes_report(1, 2, 3));
    pedal_sim::queue_input(axes_report(4, 5, 6, 64));
    pedal_sim::queue_input(axes_report(7, 8, 9));
    LogCapture logs;
    EXPECT_ANSWER(invoke("read_live_values"), live(7, 8, 9));
    EXPECT_EQ(pedal_sim::queued_input(), 0u);
    EXPECT_EQ(input_reads(), (Reads{{0, 7}, {0, 64}, {0, 7}, {0, 0}}));
    EXPECT_EQ(read_ids(), std::vector<int>{0x02});
    // Ten bytes are the id and three 3-byte readings.
    EXPECT_EQ(calls_of("hid_get_feature_report")[0].length, 10u);
    EXPECT_TRUE(logs.lines().empty());
}

// An empty queue leads to one further read that waits 4 ms. In mode "on_wait" that read delivers 7
// bytes; in mode "none" it returns 0 and the command fails, although feature report 0x02 was
// already read.
TEST_F(PedalLive, WaitsOnceWhenNothingIsQueued) {
    use_input("on_wait");
    auto o = invoke("read_live_values");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(input_reads(), (Reads{{0, 0}, {4, 7}}));
    use_input("none");
    EXPECT_FAILS(invoke("read_live_values"), "No data received");
    EXPECT_EQ(input_reads(), (Reads{{0, 0}, {4, 0}}));
    EXPECT_EQ(read_ids(), std::vector<int>{0x02});
}

TEST_F(PedalLive, AFailedDrainReadKeepsTheNewestReportSoFar) {
    // Two reads succeed before the fault, so the third returns -1 with a report still queued. The
    // answer is then the second report, not an error.
    use_input("none", {{"faults", {{{"op", "read"}, {"skip", 2}}}}});
    pedal_sim::queue_input(axes_report(1, 1, 1));
    pedal_sim::queue_input(axes_report(2, 2, 2));
    pedal_sim::queue_input(axes_report(3, 3, 3));
    EXPECT_ANSWER(invoke("read_live_values"), live(2, 2, 2));
    EXPECT_EQ(input_reads(), (Reads{{0, 7}, {0, 7}, {0, -1}}));
}

TEST_F(PedalLive, AFailedWaitIsNoData) {
    // The skipped read is the empty drain, so the fault hits the timed wait. It gives the same
    // text as a wait that ran out.
    use_input("on_wait", {{"faults", {{{"op", "read"}, {"skip", 1}}}}});
    EXPECT_FAILS(invoke("read_live_values"), "No data received");
}

TEST_F(PedalLive, ShortReports) {
    // Seven bytes is the least that holds all three axes, so 6 is refused and 7 accepted.
    pedal_sim::queue_input(axes_report(1, 2, 3, 6));
    EXPECT_FAILS(invoke("read_live_values"), "Report too short: 6 bytes");
    pedal_sim::queue_input(axes_report(1, 2, 3, 7));
    EXPECT_ANSWER(invoke("read_live_values"), live(1, 2, 3));
}

TEST_F(PedalLive, AFailedFeatureReportStopsBeforeTheInputReports) {
    use_input("none", {{"faults", {fault("get", 0x02, "fail")}}});
    pedal_sim::queue_input(axes_report(1, 2, 3));
    EXPECT_FAILS(invoke("read_live_values"), "Read failed: ioctl (GFEATURE): Broken pipe");
    // The feature report comes first, so its failure leaves the queued input report untouched.
    EXPECT_TRUE(input_reads().empty());
    EXPECT_EQ(pedal_sim::queued_input(), 1u);
}

TEST_F(PedalLive, TheSimulatedAxesFollowTheReadingsThroughCalibrationAndCurve) {
    // Halfway through each default calibration span, on the linear curve of slot 1.
    use({{"live",
          {{"ch1", 9'150'000 + 1'175'000},
           {"ch2", 8'391'000 + 1'600'000},
           {"ch3", 8'980'000 + 1'300'000}}},
         {"input", {{"mode", "per_live_read"}}}});
    connect();
    auto o = invoke("read_live_values");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.value["gamepad"].dump(), R"({"axis_1":32768,"axis_2":32768,"axis_3":32768})");

    // The curve report's first block shapes the clutch and its last the throttle.
    std::vector<std::uint16_t> linear(17);
    // Point 8 is 32768, the middle of the curve. Point 16 would be 65536, which the cast would
    // turn into 0, hence the cap at 65535.
    for (std::size_t i = 0; i < 17; ++i)
        linear[i] = static_cast<std::uint16_t>(std::min<std::size_t>(65535, i * 4096));
    // Two flat curves and one linear one show where each array lands: the accelerator array sets
    // axis_1 to 65535, the brake keeps 32768 and the clutch array sets axis_3 to 0.
    ASSERT_TRUE(invoke("write_curve", {{"slot", 1},
                                       {"accelerator", std::vector<std::uint16_t>(17, 65535)},
                                       {"brake", linear},
                                       {"clutch", std::vector<std::uint16_t>(17, 0)}})
                    .ok);
    ASSERT_TRUE(invoke("set_active_preset", {{"slotId", 1}}).ok);
    o = invoke("read_live_values");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.value["gamepad"].dump(), R"({"axis_1":65535,"axis_2":32768,"axis_3":0})");
}

TEST_F(PedalLive, NoPedalHasItsOwnText) {
    // No connect() follows, so the command must refuse before it makes a single HID call.
    use({});
    EXPECT_FAILS(invoke("read_live_values"), "Device not connected. Call connect_device first.");
    EXPECT_TRUE(pedal_sim::calls().empty());
}

} // namespace
} // namespace hvn::test
