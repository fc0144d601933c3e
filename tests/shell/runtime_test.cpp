#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "shell/runtime.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

using namespace std::chrono_literals;

// Captured by a job, it tells when the job goes, run or not.
struct Gone {
    explicit Gone(std::shared_ptr<std::promise<void>> promise) : p(std::move(promise)) {}
    Gone(const Gone&) = delete;
    Gone& operator=(const Gone&) = delete;
    ~Gone() { p->set_value(); }
    std::shared_ptr<std::promise<void>> p;
};

TEST(Runtime, TasksBlockingWorkAndTimers) {
    Runtime rt({.workers = 2, .max_blocking = 4});
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i)
        rt.spawn([&] { ++ran; });
    auto f = rt.spawn_blocking([] { return 42; });
    EXPECT_EQ(f.get(), 42);
    auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(thrown.get(), std::runtime_error);

    std::atomic<bool> fired{false}, cancelled_fired{false};
    rt.after(20ms, [&] { fired = true; });
    auto h = rt.after(20ms, [&] { cancelled_fired = true; });
    h.cancel();
    for (int i = 0; i < 200 && (!fired || ran < 100); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(fired);
    EXPECT_EQ(ran, 100);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cancelled_fired);
}

TEST(Runtime, AWaitingTimerEndsWithItsCancelOrTheShutdown) {
    Runtime rt({.workers = 1, .max_blocking = 1});
    std::atomic<bool> fired{false};
    auto h = rt.after(1h, [&] { fired = true; });
    h.cancel();
    // Waiting timers hold no thread: the one blocking thread is free for work.
    for (int i = 0; i < 100; ++i)
        rt.after(1h, [&] { fired = true; });
    EXPECT_EQ(rt.spawn_blocking([] { return 7; }).get(), 7);
    EXPECT_EQ(rt.blocking_threads(), 1u);
    // An earlier timer made after the later ones fires first.
    std::promise<void> soon;
    rt.after(1ms, [&] { soon.set_value(); });
    soon.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    rt.shutdown(60s); // waits up to that long for every thread of the runtime to end
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_FALSE(fired);
}

TEST(Runtime, ThePedalsShareOfTheBlockingPoolStaysFreeOfOtherWork) {
    Runtime rt({.workers = 1, .max_blocking = 4, .pedal_share = 1});
    // The blocked work outlives the test when it fails: what it uses is its own.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto started = std::make_shared<std::atomic<int>>(0);
    std::vector<std::future<int>> others;
    for (int i = 0; i < 10; ++i)
        others.push_back(rt.spawn_blocking([released, started] {
            ++*started;
            released.wait();
            return 1;
        }));
    // Three threads take other work; the fourth is the pedal's, and it answers while they wait.
    auto pedal = rt.spawn_blocking(BlockingKind::pedal, [] { return 2; });
    const bool answered = pedal.wait_for(60s) == std::future_status::ready;
    const int started_meanwhile = started->load();
    release->set_value();
    ASSERT_TRUE(answered);
    EXPECT_EQ(pedal.get(), 2);
    EXPECT_LE(started_meanwhile, 3);
    for (auto& f : others)
        EXPECT_EQ(f.get(), 1);
    EXPECT_EQ(started->load(), 10);
    EXPECT_LE(rt.blocking_threads(), 4u);
}

TEST(Runtime, BlockingWorkFindsAThreadHoweverManyOthersAreBlocked) {
    Runtime rt; // as the application has it
    // The blocked work outlives the test when it fails: what it uses is its own.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::vector<std::future<int>> blocked;
    for (int i = 0; i < 100; ++i)
        blocked.push_back(rt.spawn_blocking([released] {
            released.wait();
            return 1;
        }));
    // Short or long, the pool cannot tell: with every thread blocked it takes one more.
    auto quick = rt.spawn_blocking([] { return 2; });
    const bool answered = quick.wait_for(60s) == std::future_status::ready;
    release->set_value();
    ASSERT_TRUE(answered) << "answered while the hundred were still blocked";
    EXPECT_EQ(quick.get(), 2);
    for (auto& f : blocked)
        EXPECT_EQ(f.get(), 1);
}

TEST(Runtime, ThePedalsExchangesTakeNoMoreThreadsThanItsShareAndEveryOneRuns) {
    Runtime rt({.workers = 4, .pedal_share = 2});
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        int running = 0;
        int most = 0;
        int ran = 0;
    };
    // Shared with the exchanges, which outlive the test when it fails.
    auto seen = std::make_shared<Seen>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto exchange = [seen, released] {
        {
            std::lock_guard lock(seen->m);
            seen->most = std::max(seen->most, ++seen->running);
            seen->cv.notify_all();
        }
        released.wait(); // as an exchange waits for the device lock
        std::lock_guard lock(seen->m);
        --seen->running;
        ++seen->ran;
        seen->cv.notify_all();
    };
    // Handed on by tasks, as the pedal commands do, and queued directly.
    for (int i = 0; i < 10; ++i) {
        rt.spawn([&rt, exchange] { rt.hand_on_blocking(BlockingKind::pedal, exchange); });
        (void)rt.spawn_blocking(BlockingKind::pedal, exchange);
    }
    std::unique_lock lock(seen->m);
    const bool share_taken = seen->cv.wait_for(lock, 60s, [&] { return seen->running >= 2; });
    lock.unlock();
    // Meanwhile other work finds a thread and tasks a worker.
    auto other = rt.spawn_blocking([] { return 3; });
    const bool other_ran = other.wait_for(60s) == std::future_status::ready;
    std::promise<void> task_ran;
    rt.spawn([&] { task_ran.set_value(); });
    const bool task_answered = task_ran.get_future().wait_for(60s) == std::future_status::ready;
    lock.lock();
    const int running_then = seen->running;
    lock.unlock();
    release->set_value();
    lock.lock();
    EXPECT_TRUE(seen->cv.wait_for(lock, 60s, [&] { return seen->ran == 20; }))
        << "every queued exchange ran: " << seen->ran;
    EXPECT_LE(seen->most, 2);
    lock.unlock();
    EXPECT_TRUE(share_taken);
    EXPECT_TRUE(other_ran);
    EXPECT_TRUE(task_answered);
    EXPECT_EQ(running_then, 2) << "the other eighteen queued";
}

TEST(Runtime, ARepeatedStepHoldsNoThreadBetweenItsRuns) {
    auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .max_blocking = 1});
    // Three runs a millisecond apart, and the third ends it.
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto thrice = std::make_shared<std::promise<void>>();
    rt->repeat_blocking(BlockingKind::other, 1ms, [runs, thrice] {
        if (++*runs < 3)
            return true;
        thrice->set_value();
        return false;
    });
    EXPECT_EQ(thrice->get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(runs->load(), 3);

    // Between two runs an hour apart the pool's one thread is free for other work; at shutdown
    // the step goes unrun.
    auto first = std::make_shared<std::promise<void>>();
    auto gone = std::make_shared<std::promise<void>>();
    auto gone_seen = gone->get_future();
    rt->repeat_blocking(BlockingKind::other, 1h, [first, g = std::make_shared<Gone>(gone)] {
        first->set_value();
        return true;
    });
    EXPECT_EQ(first->get_future().wait_for(60s), std::future_status::ready);
    auto other = rt->spawn_blocking([] { return 7; });
    ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(other.get(), 7);
    rt->shutdown(60s);
    EXPECT_EQ(gone_seen.wait_for(60s), std::future_status::ready);
}

TEST(Runtime, APedalExchangeHandedOnRunsOnTheTasksThreadWhileAWorkerStaysFreeForTasks) {
    Runtime rt({.workers = 2, .max_blocking = 4});
    // What the work waits on outlives the test when it fails: it is the work's own.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    struct Seen {
        std::promise<std::thread::id> task, first, second;
    };
    auto seen = std::make_shared<Seen>();
    rt.spawn([&rt, seen, released] {
        seen->task.set_value(std::this_thread::get_id());
        rt.hand_on_blocking(BlockingKind::pedal, [seen, released] {
            seen->first.set_value(std::this_thread::get_id());
            released.wait();
        });
    });
    auto task_thread = seen->task.get_future().get();
    EXPECT_EQ(seen->first.get_future().get(), task_thread);
    EXPECT_EQ(rt.blocking_threads(), 0u); // no thread of the pool was woken for it
    // With one worker lent, the other keeps taking tasks, and an exchange those hand on goes to
    // the pool instead: a worker is never lent when it is the last one free.
    std::promise<void> task_ran;
    rt.spawn([&] {
        rt.hand_on_blocking(BlockingKind::pedal,
                            [seen] { seen->second.set_value(std::this_thread::get_id()); });
        task_ran.set_value();
    });
    task_ran.get_future().wait();
    const auto second = seen->second.get_future().get();
    EXPECT_NE(second, task_thread);
    EXPECT_EQ(rt.blocking_threads(), 1u);
    // Other waiting work is never taken up by a task's thread.
    std::promise<std::thread::id> other;
    std::promise<std::thread::id> other_task;
    release->set_value();
    rt.spawn([&] {
        other_task.set_value(std::this_thread::get_id());
        rt.hand_on_blocking(BlockingKind::other,
                            [&] { other.set_value(std::this_thread::get_id()); });
    });
    EXPECT_NE(other.get_future().get(), other_task.get_future().get());
}

TEST(Runtime, APedalExchangeHandedOnAtShutdownIsDroppedUnrun) {
    auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 2, .max_blocking = 1});
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto gone = std::make_shared<std::promise<void>>();
    auto gone_seen = gone->get_future();
    auto handed = std::make_shared<std::promise<void>>();
    auto handed_seen = handed->get_future();
    Runtime* raw = rt.get();
    const CancelToken stopping = rt->shutdown_token();
    rt->spawn([raw, ran, gone, handed, stopping] {
        raw->hand_on_blocking(BlockingKind::pedal,
                              [ran, g = std::make_shared<Gone>(gone)] { *ran = true; });
        handed->set_value();
        while (stopping.sleep_for(1h)) {
        } // the task returns once the shutdown has begun
    });
    handed_seen.wait();
    rt->shutdown(60s);
    gone_seen.wait();
    EXPECT_FALSE(*ran);
}

TEST(Runtime, ShutdownWhileWorkIsBlockedEndsPromptly) {
    // One blocking thread, held by the blocked work: what is queued after it cannot run before the
    // shutdown (with a second thread it could, on a busy machine, before the shutdown began).
    auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .max_blocking = 1});
    // The runtime's threads outlive it: what they use is theirs too, and the test waits for the
    // waiting task to end, so that nothing of it runs on into the next test.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto blocked = std::make_shared<std::future<int>>(rt->spawn_blocking([release] {
        while (!*release)
            std::this_thread::sleep_for(1ms);
        return 1;
    }));
    // Kept by the task alone: a task dropped at shutdown breaks it, which ends the wait too.
    auto waited = std::make_shared<std::promise<void>>();
    auto waiter_done = waited->get_future();
    rt->spawn([blocked, waited = std::move(waited)] {
        (void)blocked->wait_for(10s);
        waited->set_value();
    });
    // Queued behind the busy pool: dropped at shutdown, its future breaks.
    auto queued = rt->spawn_blocking([] { return 2; });
    auto queued2 = rt->spawn_blocking([] { return 3; });
    const auto start = std::chrono::steady_clock::now();
    rt->shutdown(100ms);
    rt.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    *release = true;
    waiter_done.wait();
    int broken = 0;
    for (auto* f : {&queued, &queued2}) {
        try {
            f->get();
        } catch (const std::future_error&) {
            ++broken;
        }
    }
    EXPECT_GE(broken, 1);
}

} // namespace
} // namespace hvn
