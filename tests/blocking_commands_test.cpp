// Commands that wait (a save dialog held open, a wait for the pedal, a stalled server answer) run
// on the blocking pool: however many are in flight, the pedal commands and the quick checks
// answer at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "pedal/device.hpp"
#include "pedal/hid_service.hpp"
#include "pedal_sim/pedal_fixture.hpp"

namespace hvn::test {
namespace {

// Holds every save dialog open until released.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    void wait_for_waiters(int n) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

using BlockingCommands = PedalTest;

// A pedal under another product id, so that wait_for_pedal keeps waiting.
const json other_pedal = {{"devices", {{{"vid", 0x0483}, {"pid", 0xA576}}}}};

TEST_F(BlockingCommands, SlowCommandsInFlightLeavePedalCommandsAnswering) {
    use(other_pedal);
    ASSERT_TRUE(app().invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA576}}).ok);
    Gate gate;
    app().dialogs->on_save = [&](const SaveDialogRequest&) -> Result<std::optional<std::string>> {
        gate.wait();
        return std::optional<std::string>{};
    };
    std::vector<std::uint64_t> slow;
    for (int i = 0; i < 6; ++i)
        slow.push_back(app().start("save_file", {{"suggestedName", "a"},
                                                 {"filterName", "Profile"},
                                                 {"extensions", json::array()},
                                                 {"contents", "x"}}));
    for (int i = 0; i < 6; ++i)
        slow.push_back(app().start("wait_for_pedal", {{"timeoutMs", 60'000}}));
    gate.wait_for_waiters(6);

    // Every worker of the runtime would be taken by now if the slow commands held them.
    for (const char* cmd : {"scan_for_devices", "read_live_values", "read_firmware_info"}) {
        const auto id = app().start(cmd);
        auto o = app().transport->wait(id, std::chrono::seconds(20));
        ASSERT_TRUE(o) << cmd;
        EXPECT_TRUE(o->ok) << cmd << " " << o->value.dump();
    }
    for (auto id : slow)
        EXPECT_FALSE(app().transport->wait(id, std::chrono::milliseconds(0))) << "still waiting";
    gate.open();
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(app().transport->wait(slow[i], std::chrono::seconds(20)));
    app().app().runtime().shutdown(std::chrono::milliseconds(2000));
}

TEST_F(BlockingCommands, SlotAndFlashChecksAnswerBeforeTheQueue) {
    connect();
    auto state = app().app().state<ConnectionState>();
    std::vector<std::uint64_t> queued;
    {
        // With the device lock held here, 64 reads take the whole blocking pool and wait.
        auto held = state->open_device.lock();
        ASSERT_TRUE(held);
        for (int i = 0; i < 64; ++i)
            queued.push_back(app().start("read_curve", {{"slot", 1 + i % 10}}));
        auto o = app().invoke("set_active_preset", {{"slotId", 11}}, std::chrono::seconds(20));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.value, "Invalid curve slot 11 (expected 0-10)");
        o = app().invoke("read_curve", {{"slot", 0}}, std::chrono::seconds(20));
        EXPECT_EQ(o.value, "Invalid slot 0 (expected 1-10)");
        state->firmware_update_running.store(true);
        o = app().invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}},
                         std::chrono::seconds(20));
        EXPECT_EQ(o.value, "A firmware update is running");
        state->firmware_update_running.store(false);
        for (auto id : queued)
            EXPECT_FALSE(app().transport->wait(id, std::chrono::milliseconds(0)));
    }
    for (auto id : queued) {
        auto o = app().transport->wait(id, std::chrono::seconds(60));
        ASSERT_TRUE(o);
        EXPECT_TRUE(o->ok) << o->value.dump();
    }
}

TEST_F(BlockingCommands, APedalReportingFasterThanReadsReturnDoesNotHoldTheLock) {
    // A new input report is queued faster than each read returns: an unbounded drain never ends.
    use({{"latency_us", 2'000},
         {"record", true},
         {"input", {{"mode", "stream"}, {"interval_ms", 1}}}});
    connect();
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back(app().start("read_live_values"));
        ids.push_back(app().start("read_firmware_info"));
    }
    for (auto id : ids) {
        auto o = app().transport->wait(id, std::chrono::seconds(30));
        ASSERT_TRUE(o);
        EXPECT_TRUE(o->ok) << o->value.dump();
    }
    std::size_t reads = 0;
    std::size_t most = 0;
    for (const auto& c : pedal_sim::calls()) {
        if (c.function == "hid_read_timeout") {
            ++reads;
        } else if (c.function == "hid_get_feature_report" && c.report_id == 0x02) {
            most = std::max(most, reads);
            reads = 0;
        }
    }
    most = std::max(most, reads);
    EXPECT_LE(most, max_live_drain_reads + 1);
}

} // namespace
} // namespace hvn::test
