// Commands that wait (a save dialog held open, a wait for the pedal, a stalled server answer) run
// on the blocking pool: however many are in flight, the pedal commands and the quick checks
// answer at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "firmware/firmware_dfu.hpp"
#include "pedal/device.hpp"
#include "pedal/hid_service.hpp"
#include "pedal_sim/pedal_fixture.hpp"
#include "services/support.hpp"
#include "support/stats_helpers.hpp"
#include "usb/usb_drivers.hpp"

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
    // Answers whether `n` came before the safety limit.
    bool wait_for_waiters(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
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

class BlockingCommands : public PedalTest {
protected:
    // Starts `reads` reads of curves while the device lock is held here, as an exchange that does
    // not end holds it, runs `meanwhile`, and answers the reads, none of them answered by then.
    std::vector<std::uint64_t>
    reads_behind_the_held_device(int reads, const std::function<void()>& meanwhile) {
        auto state = app().app().state<ConnectionState>();
        auto held = state->open_device.lock();
        EXPECT_TRUE(held);
        std::vector<std::uint64_t> queued;
        for (int i = 0; i < reads; ++i)
            queued.push_back(app().start("read_curve", {{"slot", 1 + i % 10}}));
        meanwhile();
        for (auto id : queued)
            EXPECT_FALSE(app().transport->answered(id)) << "answered while the device was held";
        return queued;
    }
};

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
    // The 64 reads take the pedal's share of the blocking pool and wait, or queue for it.
    const auto queued = reads_behind_the_held_device(64, [&] {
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
    });
    for (auto id : queued) {
        auto o = app().transport->wait(id, std::chrono::seconds(60));
        ASSERT_TRUE(o);
        EXPECT_TRUE(o->ok) << o->value.dump();
    }
}

TEST_F(BlockingCommands, ShortWorkAnswersWhileSixtyCallsWaitForThePedal) {
    use(other_pedal);
    std::vector<std::uint64_t> waiting;
    for (int i = 0; i < 60; ++i)
        waiting.push_back(app().start("wait_for_pedal", {{"timeoutMs", 120'000}}));
    for (const auto& [cmd, o] : ask_short_work(app()))
        EXPECT_TRUE(o.ok) << cmd << ": " << o.value.dump();
    for (auto id : waiting)
        EXPECT_FALSE(app().transport->answered(id)) << "answered before the pedal came back";
    // Back in normal mode: every wait sees it at its next look.
    pedal_sim::reset("{}");
    for (auto id : waiting) {
        auto o = app().transport->wait(id, std::chrono::seconds(60));
        ASSERT_TRUE(o);
        EXPECT_EQ(o->value, true);
    }
}

TEST_F(BlockingCommands, ShortWorkAnswersWhileAHundredExchangesQueueForASlowPedal) {
    use({{"latency_us", 200'000}}); // 200 ms a report
    connect();
    // No read can answer meanwhile, and none is refused.
    const auto queued = reads_behind_the_held_device(100, [&] {
        for (const auto& [cmd, o] : ask_short_work(app()))
            EXPECT_TRUE(o.ok) << cmd << ": " << o.value.dump();
    });
    // The queue moves on: the first reads, beyond the pedal's share of threads, answer in turn
    // (the rest would take 200 ms each; the shutdown at the end drops them).
    for (std::size_t i = 0; i < 10; ++i) {
        auto o = app().transport->wait(queued[i], std::chrono::seconds(60));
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

// More waiting calls of one kind than the blocking pool has threads, held until the test lets
// them go: a server that has not answered yet, save dialogs the user keeps open, the delayed syncs
// of failed flashes.
struct WaitingKind {
    const char* what;
    // Starts the waiting calls; answers their ids.
    std::function<std::vector<std::uint64_t>(test::TestApp&, Gate&, int)> start;
};

std::uint64_t test_now_seconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

class PoolUnderLoad : public ::testing::TestWithParam<WaitingKind> {
protected:
    static constexpr int calls = 70; // more than a pool of 64 threads could take
    fake::FakeServer server;
    Gate gate;
    std::unique_ptr<test::TestApp> t;

    void SetUp() override {
        pedal_sim::reset("{}");
        server.route_handler(std::string(test::base_path) + "/notices",
                             [this](const fake::RecordedRequest&) {
                                 gate.wait();
                                 return fake::json_body(R"({"notices":[]})");
                             });
        for (const char* path : {"/stats/install", "/stats/events"})
            server.route(std::string(test::base_path) + path, test::status_only(204), "POST");
        // No time limit runs out while the test holds the calls.
        ServiceTimings timings = test::quiet_timings();
        timings.notices_request = std::chrono::minutes(10);
        timings.stats_after_flash = std::chrono::minutes(10);
        // Statistics on, with the day's report sent: no sync is due until a flash asks for one.
        const json stats = {{"consent", true},
                            {"installId", "0b7f4f5e-8d2c-4e4a-9a43-3c1f6d2a9b10"},
                            {"lastReport", test_now_seconds()}};
        t = test::service_app(test::base_of(server), stats.dump(), timings);
        ASSERT_TRUE(t->invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}).ok);
    }
    void TearDown() override {
        gate.open();
        t.reset();
    }
};

TEST_P(PoolUnderLoad, PedalCommandsAndArgumentChecksAnswerWhileTheOthersWait) {
    const auto waiting = GetParam().start(*t, gate, calls);
    // The pedal's exchanges have threads of their own, and a call refused for its arguments never
    // enters the pool's queue.
    auto live = t->invoke("read_live_values", json::object(), std::chrono::seconds(60));
    EXPECT_TRUE(live.ok) << live.value.dump();
    const std::pair<const char*, json> refused[] = {
        {"share_open", json::object()},         {"support_delete", {{"code", "D-2345-6789"}}},
        {"download_firmware", {{"sha256", 5}}}, {"save_file", {{"suggestedName", "a"}}},
        {"wait_for_pedal", json::object()},
    };
    for (const auto& [cmd, args] : refused) {
        auto o = t->invoke(cmd, args, std::chrono::seconds(20));
        EXPECT_FALSE(o.ok) << cmd;
        EXPECT_TRUE(o.value.is_string() && o.value.get<std::string>().starts_with("invalid args"))
            << cmd << ": " << o.value.dump();
    }
    for (auto id : waiting)
        EXPECT_FALSE(t->transport->answered(id)) << GetParam().what << ": answered before";
    EXPECT_EQ(server.count(std::string(test::base_path) + "/stats/events"), 0u);

    gate.open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto id : waiting) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ASSERT_TRUE(t->transport->wait(id, std::max(left, std::chrono::milliseconds(0))))
            << GetParam().what;
    }
}

std::vector<std::uint64_t> unanswered_notices(test::TestApp& t, Gate& gate, int n) {
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(t.start("fetch_notices"));
    // Every one of them is waiting for the server, each on a thread of its own.
    EXPECT_TRUE(gate.wait_for_waiters(n));
    return ids;
}

std::vector<std::uint64_t> open_dialogs(test::TestApp& t, Gate& gate, int n) {
    t.dialogs->on_save = [&gate](const SaveDialogRequest&) -> Result<std::optional<std::string>> {
        gate.wait();
        return std::optional<std::string>{};
    };
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(t.start("save_file", {{"suggestedName", "a"},
                                            {"filterName", "Profile"},
                                            {"extensions", json::array()},
                                            {"contents", "x"}}));
    EXPECT_TRUE(gate.wait_for_waiters(n));
    return ids;
}

std::vector<std::uint64_t> delayed_syncs(test::TestApp& t, Gate&, int n) {
    const json record = {
        {"fromVersion", "1.0.0"}, {"toVersion", "1.1.0"}, {"imageSha256", std::string(64, 'a')},
        {"result", "timeout"},    {"step", "write"},      {"durationSeconds", 3}};
    // Each answers at once and leaves a sync 10 minutes later.
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE(t.invoke("stats_record_flash", {{"record", record}}).ok);
    return {};
}

TEST(RefusalsBeforeTheQueue, EveryCheckAnswersWhileTheOneThreadForWaitingWorkIsTaken) {
    fake::FakeServer server;
    // One thread for all the work that waits, kept busy by a save dialog held open.
    auto t = test::service_app(test::base_of(server), std::nullopt, test::quiet_timings(), "",
                               {.max_blocking = 2, .pedal_share = 1});
    Gate gate;
    t->dialogs->on_save = [&gate](const SaveDialogRequest&) -> Result<std::optional<std::string>> {
        gate.wait();
        return std::optional<std::string>{};
    };
    const auto held = t->start("save_file", {{"suggestedName", "a"},
                                             {"filterName", "Profile"},
                                             {"extensions", json::array()},
                                             {"contents", "x"}});
    ASSERT_TRUE(gate.wait_for_waiters(1));

    const json unknown_kind = {
        {"kind", "failed"}, {"message", "unknown kind"}, {"retryAfter", nullptr}};
    const json no_share_code = {
        {"kind", "notFound"}, {"message", "That isn't a share code."}, {"retryAfter", nullptr}};
    const json not_ours = {
        {"kind", "failed"}, {"message", "not a code this app made"}, {"retryAfter", nullptr}};
    const std::pair<const char*, json> refused[] = {
        {"support_send", {{"body", std::string(max_diagnostics_bytes + 1, ' ')}}},
        {"support_send", {{"body", "{"}}},
        {"support_send", {{"body", "[1]"}}},
        {"support_delete", {{"code", "S-2345-6789"}, {"deleteKey", "k"}}},
        {"share_create",
         {{"kind", "curve"}, {"pedal", nullptr}, {"name", "a"}, {"content", json::object()}}},
        {"share_open", {{"code", "D-2345-6789"}}},
        {"share_delete", {{"code", "S-2345-6789"}, {"deleteKey", "short"}}},
        {"flash_firmware",
         {{"path", "/never/checked.bin"}, {"allowOtherKey", false}, {"onEvent", "$channel"}}},
        {"install_winusb_driver", json::object()},
    };
    const json answers[] = {
        "the diagnostics are over 2621440 bytes",
        json(diagnostics_body("{", std::nullopt).error()),
        "the diagnostics aren't a JSON object",
        "S-2345-6789 isn't a support code",
        unknown_kind,
        no_share_code,
        not_ours,
        flash_error(FlashCode::not_verified, "This image wasn't checked first").to_json(),
        drivers_windows_only,
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        const auto& [cmd, args] = refused[i];
        auto o = t->invoke(cmd, args, std::chrono::seconds(20));
        EXPECT_FALSE(o.ok) << cmd;
        EXPECT_EQ(o.value.dump(), answers[i].dump()) << cmd;
    }
    EXPECT_FALSE(t->transport->answered(held));
    gate.open();
    EXPECT_TRUE(t->transport->wait(held, std::chrono::seconds(60)));
}

std::string kind_name(const ::testing::TestParamInfo<WaitingKind>& info) {
    static const char* const names[] = {"Notices", "Dialogs", "DelayedSyncs"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    Waiting, PoolUnderLoad,
    ::testing::Values(WaitingKind{"unanswered fetch_notices", unanswered_notices},
                      WaitingKind{"save dialogs held open", open_dialogs},
                      WaitingKind{"failed flashes and their delayed syncs", delayed_syncs}),
    kind_name);

} // namespace
} // namespace hvn::test
