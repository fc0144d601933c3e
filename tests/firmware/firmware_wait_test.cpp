/*
 * Runs the wait_for_pedal command against a simulated device list and checks when it answers true,
 * when it answers false and when it stays pending. The scenario is set with pedal_sim::reset,
 * either before the command starts or while it is still running. The simulator's state is global,
 * so the fixture sets it back to "{}" after each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pedal_sim_control.hpp"
#include "support/test_support.hpp"

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

const char* no_pedal = R"({"devices":[]})";
const char* update_mode_only =
    R"js({"devices":[{"vid":1155,"pid":65535,"product":"HVN Duziro DFU (HVN key 1)"}]})js";
const char* other_device = R"({"devices":[{"vid":1133,"pid":49734,"pedal":false}]})";

class WaitForPedal : public ::testing::Test {
protected:
    void TearDown() override { pedal_sim::reset("{}"); }
    Outcome wait(std::uint64_t ms) { return t.invoke("wait_for_pedal", {{"timeoutMs", ms}}, 60s); }
    TestApp t;
};

TEST_F(WaitForPedal, LooksOnceAtZero) {
    pedal_sim::reset("{}");
    EXPECT_EQ(wait(0).value, true);
    for (const char* scenario : {no_pedal, update_mode_only, other_device}) {
        pedal_sim::reset(scenario);
        auto o = wait(0);
        ASSERT_TRUE(o.ok) << scenario;
        EXPECT_EQ(o.value, false) << scenario;
    }
}

TEST_F(WaitForPedal, UpdateModeDoesNotCountUntilThePedalIsBackInNormalMode) {
    pedal_sim::reset(update_mode_only);
    EXPECT_EQ(wait(1200).value, false);
    // Started without waiting for its answer, so the scenario can change under a running command.
    // The 20 s limit is well above the 700 ms pause, so an answer seen at that point cannot be a
    // timeout.
    const auto id = t.start("wait_for_pedal", {{"timeoutMs", 20'000}});
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(t.transport->answered(id));
    pedal_sim::reset("{}");
    auto o = t.transport->wait(id, 30s);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value, true);
}

TEST_F(WaitForPedal, ArgumentRules) {
    EXPECT_EQ(t.invoke("wait_for_pedal", {{"timeoutMs", -1}}).value,
              "invalid args `timeoutMs` for command `wait_for_pedal`: invalid value: integer `-1`, "
              "expected u64");
    pedal_sim::reset("{}");
    // A limit too large for the clock still answers at the first look.
    EXPECT_EQ(wait(std::numeric_limits<std::uint64_t>::max()).value, true);
}

} // namespace
} // namespace hvn::test
