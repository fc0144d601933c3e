// Many pedal commands at once: the device lock keeps every exchange with the pedal apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <thread>

#include "pedal_sim/pedal_fixture.hpp"
#include "shell/hid.hpp"

namespace hvn::test {
namespace {

using PedalConcurrency = PedalTest;

TEST_F(PedalConcurrency, ExchangesNeverOverlapUnderManyCommands) {
    // Each call on the device takes a while, so that any two exchanges not kept apart would meet.
    use({{"latency_us", 200},
         {"input", {{"mode", "per_live_read"}, {"count", 2}}},
         {"faults", {fault("send", 0x05, "fail", 2)}}});
    connect();
    const std::vector<std::uint16_t> curve(17, 9);
    const std::vector<std::pair<const char*, json>> mix = {
        {"read_live_values", json::object()},
        {"read_curve", {{"slot", 2}}},
        {"write_curve", {{"slot", 4}, {"accelerator", curve}, {"brake", curve}, {"clutch", curve}}},
        {"read_calibration", {{"slot", 3}}},
        {"set_active_preset", {{"slotId", 2}}},
        {"read_firmware_info", json::object()},
        {"write_preset_name", {{"slotId", 6}, {"name", "Busy"}}},
        {"read_device_uid", json::object()},
        {"write_brake_zero", {{"zeroRaw", 1234}}},
        {"read_input_response", json::object()},
        {"scan_for_devices", json::object()},
    };
    std::vector<std::uint64_t> ids;
    for (int round = 0; round < 8; ++round)
        for (const auto& [cmd, args] : mix)
            ids.push_back(app().start(cmd, args));
    for (auto id : ids) {
        auto o = app().transport->wait(id, std::chrono::seconds(30));
        ASSERT_TRUE(o.has_value());
        EXPECT_TRUE(o->ok) << o->value.dump();
    }
    EXPECT_EQ(pedal_sim::overlaps(), 0u);

    // The record agrees: on the handle, each call begins after the one before it ended.
    std::vector<pedal_sim::CallRecord> on_handle;
    for (const auto& c : pedal_sim::calls())
        if (c.handle != 0)
            on_handle.push_back(c);
    std::sort(on_handle.begin(), on_handle.end(),
              [](const auto& a, const auto& b) { return a.start_us < b.start_us; });
    ASSERT_GT(on_handle.size(), ids.size());
    std::map<long, int> threads;
    for (std::size_t i = 1; i < on_handle.size(); ++i) {
        EXPECT_GE(on_handle[i].start_us, on_handle[i - 1].end_us)
            << on_handle[i - 1].function << " / " << on_handle[i].function;
        ++threads[on_handle[i].thread];
    }
    EXPECT_GT(threads.size(), 1u) << "the exchanges ran on several threads";
    EXPECT_EQ(sent().size(), 8u * 4 + 2);
}

TEST_F(PedalConcurrency, TheSimulatorNoticesCallsThatOverlap) {
    // Without the device lock, two threads on one handle do meet: the check has teeth.
    use({{"latency_us", 2000}});
    auto device = hid::Device::open(0x0483, 0xA575);
    ASSERT_TRUE(device.ok());
    // Both threads start together and keep calling until the simulator has seen them meet (on a
    // busy machine one thread may otherwise finish before the other starts).
    std::latch start(2);
    auto hammer = [&] {
        start.arrive_and_wait();
        for (int i = 0; i < 5000 && pedal_sim::overlaps() == 0; ++i) {
            std::array<std::uint8_t, 256> buf{0x21};
            (void)device->get_feature_report(buf);
        }
    };
    std::thread a(hammer), b(hammer);
    a.join();
    b.join();
    EXPECT_GT(pedal_sim::overlaps(), 0u);
    bool flagged = false;
    for (const auto& c : pedal_sim::calls())
        flagged = flagged || c.overlap;
    EXPECT_TRUE(flagged);
}

} // namespace
} // namespace hvn::test
