// read_live_values round trips against the simulated pedal: the back end's own cost per exchange
// (dispatcher, task, blocking closure, device lock, three HID calls, answer), without a bus.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/lib.hpp"
#include "pedal_sim_control.hpp"
#include "shell/hid.hpp"
#include "shell/log.hpp"
#include "shell/paths.hpp"

namespace {

using hvn::json;

// Sends commands through the dispatcher and blocks until each one is answered. WaitingTransport
// files answers by call id, Bench owns the app, its temporary folder and the id counter, and
// invoke ties them together by waiting for the id it just sent. The device has to be connected
// before live values are read, so that happens once, ahead of the timed loop. The second benchmark
// bypasses the app, which lets its time be subtracted from the first.
class WaitingTransport : public hvn::Transport {
public:
    void resolve(std::uint64_t id, json value) override { done(id, true, std::move(value)); }
    void reject(std::uint64_t id, json error) override { done(id, false, std::move(error)); }
    void channel_message(std::uint64_t, std::uint64_t, const std::string&, json) override {}
    std::pair<bool, json> wait(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        // The answer may already be in the map, even from within the dispatcher call; the test
        // then passes without sleeping.
        cv_.wait(lock, [&] { return answers_.count(id) > 0; });
        auto answer = std::move(answers_[id]);
        // Keeps the map from growing with the number of iterations.
        answers_.erase(id);
        return answer;
    }

private:
    void done(std::uint64_t id, bool ok, json value) {
        {
            std::lock_guard lock(mutex_);
            answers_[id] = {ok, std::move(value)};
        }
        // Notified after the lock is released, so the woken thread need not wait for it.
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::uint64_t, std::pair<bool, json>> answers_;
};

// Fixed readings, one input report queued by every live read, nothing kept in memory.
constexpr const char* scenario = R"({"live":{"ch1":2000000,"ch2":9000000,"ch3":1500000},)"
                                 R"("input":{"mode":"per_live_read","count":1},"record":false})";

struct Bench {
    Bench() {
        (void)hvn::log::configure({.to_stdout = false, .file = std::nullopt});
        std::string tmpl = (std::filesystem::temp_directory_path() / "hvn-bench-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in tmpl, so root is set only
        // afterwards.
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        root = tmpl;
        hvn::pedal_sim::reset(scenario);
        hvn::Services services;
        services.paths = std::make_shared<hvn::FixedPaths>(root);
        app = std::make_unique<hvn::App>(hvn::AppConfig{}, services);
        hvn::register_states(*app);
        transport = std::make_shared<WaitingTransport>();
    }
    ~Bench() {
        app->runtime().shutdown(std::chrono::seconds(5));
        app.reset();
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::pair<bool, json> invoke(const std::string& cmd, json args = json::object()) {
        const std::uint64_t id = next_id++;
        hvn::command_dispatcher(*app,
                                hvn::Call{cmd, std::move(args), {}, hvn::Reply(transport, id)});
        return transport->wait(id);
    }
    std::filesystem::path root;
    std::unique_ptr<hvn::App> app;
    std::shared_ptr<WaitingTransport> transport;
    std::uint64_t next_id = 1;
};

void BM_ReadLiveValuesRoundTrip(benchmark::State& state) {
    Bench bench;
    // The same ids as 0x0483 and 0xA575 in the direct benchmark, in decimal because JSON has no
    // hexadecimal numbers.
    if (!bench.invoke("connect_device", json::parse(R"({"vid":1155,"pid":42357})")).first) {
        state.SkipWithError("connect_device failed");
        return;
    }
    for (auto _ : state) {
        auto answer = bench.invoke("read_live_values");
        if (!answer.first) {
            state.SkipWithError(answer.second.dump().c_str());
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}
// Real time, because this thread sleeps while others work and its CPU time would miss their share.
BENCHMARK(BM_ReadLiveValuesRoundTrip)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

// The simulator's share: the same three HID calls made directly.
void BM_SimulatorCallsAlone(benchmark::State& state) {
    hvn::pedal_sim::reset(scenario);
    auto device = hvn::hid::Device::open(0x0483, 0xA575);
    if (!device) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        std::array<std::uint8_t, 10> feature{0x02};
        std::array<std::uint8_t, 64> input{};
        benchmark::DoNotOptimize(device->get_feature_report(feature));
        benchmark::DoNotOptimize(device->read_timeout(input, 0));
        // The scenario queues one input report per live read: the first read takes it, the second
        // finds the queue empty and, with a timeout of 0, does not wait.
        benchmark::DoNotOptimize(device->read_timeout(input, 0));
    }
}
BENCHMARK(BM_SimulatorCallsAlone)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
