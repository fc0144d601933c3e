#pragma once
// The asynchronous runtime: a fixed pool of worker threads for tasks, a blocking pool that grows
// whenever work finds no idle thread, for work that waits on devices, dialogs, the network or
// child processes, and cancellable timers, which the workers keep without a thread of their own.
// Its threads share the runtime's state, so a thread still blocked when the runtime goes away keeps
// what it uses alive and the process can exit without joining it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

namespace hvn {

// A flag that a task checks to learn that it should stop; waits on it wake when it is set.
class CancelToken {
public:
    CancelToken();
    void cancel();
    bool cancelled() const;
    // Whether `other` is this token (or a copy of it).
    bool same(const CancelToken& other) const;
    // Sleeps for `d`; answers false when the token was cancelled first.
    bool sleep_for(std::chrono::milliseconds d) const;

private:
    struct Shared;
    std::shared_ptr<Shared> s_;
};

// What a closure of the blocking pool waits on. The pedal's exchanges have threads of the pool
// that no other kind may take, so however much network, dialog or child-process work waits, a
// pedal command never queues behind it; and they take no more than those, since every exchange
// waits for the one device lock: the exchanges beyond them queue for their turn.
enum class BlockingKind { pedal, other };

class TimerHandle {
public:
    TimerHandle() = default;
    // Drops the timer's task unless it has fired already.
    void cancel();

private:
    friend class Runtime;
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class Runtime {
public:
    struct Options {
        std::size_t workers = 4;
        // Blocking work that finds no idle thread gets a new one, however many are blocked: the
        // pool cannot tell a short piece of work from a long wait (a dialog, a server, a child
        // process may each take a moment or minutes), so none may queue behind another. The
        // ceiling only keeps a runaway from taking every thread the process may have.
        std::size_t max_blocking = 512;
        // Of `max_blocking`, the threads of the pedal's exchanges: kept for them (the other kinds
        // take at most the rest, and at least one), and the most they take at once.
        std::size_t pedal_share = 4;
    };
    explicit Runtime(Options options);
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker thread. After shutdown began the task is dropped.
    void spawn(std::function<void()> task);

    // Runs `f` on the blocking pool. The future fails with std::future_error (broken promise) when
    // the runtime shuts down before the closure ran, and carries any exception the closure throws.
    template <class F>
    auto spawn_blocking(BlockingKind kind, F f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto future = task->get_future();
        submit_blocking(kind, [task]() mutable { (*task)(); });
        return future;
    }
    template <class F> auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
        return spawn_blocking(BlockingKind::other, std::move(f));
    }

    // Runs `job` as blocking work of `kind`, for a task that hands it on and then ends, waiting
    // for nothing. A pedal exchange handed on so is taken up by the task's own thread once the
    // task has returned, counted in the pedal's share meanwhile, when another worker is left for
    // tasks and the share has room: the hop costs no thread a wake-up of its own (at ten readings
    // a second each wake-up of an idle thread is the largest cost of a reading). Dropped unrun at
    // shutdown.
    void hand_on_blocking(BlockingKind kind, std::function<void()> job);

    // Runs `step` as blocking work of `kind`, and again `interval` after each run that answers
    // true, until one answers false or throws: a wait made of short looks, which between them
    // holds no thread, as a timer does not. Dropped at shutdown, run or not.
    void repeat_blocking(BlockingKind kind, std::chrono::milliseconds interval,
                         std::function<bool()> step);

    // Runs `task` on a worker after `delay`, unless cancelled or the runtime stops first. No
    // thread waits for it: the idle workers wait for the earliest deadline among their tasks.
    TimerHandle after(std::chrono::milliseconds delay, std::function<void()> task);

    // A token that is cancelled when the runtime shuts down; long loops watch it.
    CancelToken shutdown_token() const;

    // Stops taking work, drops the timers, and waits up to `grace` for running work to end.
    void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

    std::size_t blocking_threads() const;

    struct Impl; // shared with the runtime's threads

private:
    void submit_blocking(BlockingKind kind, std::function<void()> job);
    std::shared_ptr<Impl> impl_;
};

} // namespace hvn
