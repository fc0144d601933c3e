// The dispatcher's own cost: a main-thread command answered inside the dispatcher, and a task
// command answered from a worker.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/lib.hpp"
#include "shell/log.hpp"
#include "shell/paths.hpp"
#include "support/test_support.hpp"

namespace {

using namespace hvn;

// Counts answers under one mutex so that the benchmarks can wait for the calls they dispatch. Ids
// start at 1 and a resolve counts the same as a reject, so a count of n stands for calls 1 to n.
// The main-command loop waits once after timing, the task loop waits inside every iteration, and
// the last benchmark only reads arguments and dispatches nothing.
class CountingTransport : public Transport {
public:
    void resolve(std::uint64_t, json) override { done(); }
    void reject(std::uint64_t, json) override { done(); }
    void channel_message(std::uint64_t, std::uint64_t, const std::string&, json) override {}
    void wait_for(std::uint64_t n) {
        std::unique_lock lock(m_);
        // The count is tested before sleeping, so answers that came earlier are not missed: at 5
        // answered, wait_for(5) returns at once.
        cv_.wait(lock, [&] { return answered_ >= n; });
    }

private:
    void done() {
        std::lock_guard lock(m_);
        ++answered_;
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t answered_ = 0;
};

void BM_DispatchMainCommand(benchmark::State& state) {
    test::TestApp t;
    auto transport = std::make_shared<CountingTransport>();
    std::uint64_t id = 0;
    for (auto _ : state) {
        Call call{"platform_info", json::object(), {}, Reply(transport, ++id)};
        benchmark::DoNotOptimize(command_dispatcher(t.app(), std::move(call)));
    }
    // Outside the timed loop, and before the test app is destroyed.
    transport->wait_for(id);
}
BENCHMARK(BM_DispatchMainCommand);

void BM_DispatchTaskCommandRoundTrip(benchmark::State& state) {
    test::TestApp t;
    auto transport = std::make_shared<CountingTransport>();
    std::uint64_t id = 0;
    for (auto _ : state) {
        Call call{"server_info", json::object(), {}, Reply(transport, ++id)};
        command_dispatcher(t.app(), std::move(call));
        // Holds the next call back until this one is answered, so the time covers the whole trip.
        transport->wait_for(id);
    }
}
BENCHMARK(BM_DispatchTaskCommandRoundTrip);

void BM_ReadArguments(benchmark::State& state) {
    Call call{"write_curve",
              json{{"slot", 3}, {"brake", json::array({0, 100, 200, 300, 400, 500})}},
              {},
              Reply(nullptr, 0)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(arg<std::uint8_t>(call, "slot"));
        benchmark::DoNotOptimize(arg<std::vector<std::uint16_t>>(call, "brake"));
    }
}
BENCHMARK(BM_ReadArguments);

} // namespace

BENCHMARK_MAIN();
