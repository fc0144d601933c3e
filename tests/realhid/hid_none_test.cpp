// The back end on the real HID library of a machine without a pedal.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace hvn::test {
namespace {

// Finding nothing is a success with an empty array, not an error.
TEST(HidNone, ScanAnswersAnEmptyList) {
    TestApp app;
    auto o = app.invoke("scan_for_devices");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.value, json::array());
}

// 1155 and 42357 are 0x0483 and 0xA575, the simulator's default ids, but here the real library
// looks for them and its own error text must come through.
TEST(HidNone, ConnectAnswersTheLibrarysOpenFailure) {
    TestApp app;
    LogCapture logs;
    auto o = app.invoke("connect_device", json::parse(R"({"vid":1155,"pid":42357})"));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value,
              "Could not open device: No HID devices with requested VID/PID found in the system.");
    EXPECT_EQ(logs.lines("hvn_configurator_lib::hid_service").back(),
              "ERROR Could not open USB device: No HID devices with requested VID/PID found in the "
              "system.");
    // A failed connect must leave no device behind, so the read is refused.
    EXPECT_EQ(app.invoke("read_live_values").value,
              "Device not connected. Call connect_device first.");
}

} // namespace
} // namespace hvn::test
