#pragma once
// The asynchronous runtime: a fixed pool of worker threads for tasks, a bounded blocking pool that
// grows on demand for work that waits on devices, dialogs or child processes, and cancellable
// timers. Its threads share the runtime's state, so a thread still blocked when the runtime goes
// away keeps what it uses alive and the process can exit without joining it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(CancelToken token) : token_(std::move(token)), valid_(true) {}
    void cancel() {
        if (valid_)
            token_.cancel();
    }

private:
    CancelToken token_;
    bool valid_ = false;
};

class Runtime {
public:
    struct Options {
        std::size_t workers = 4;
        std::size_t max_blocking = 64;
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
    template <class F> auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto future = task->get_future();
        submit_blocking([task]() mutable { (*task)(); });
        return future;
    }

    // Runs `task` on a worker after `delay`, unless cancelled or the runtime stops first.
    TimerHandle after(std::chrono::milliseconds delay, std::function<void()> task);

    // A token that is cancelled when the runtime shuts down; long loops watch it.
    CancelToken shutdown_token() const;

    // Stops taking work, cancels timers, and waits up to `grace` for running work to end.
    void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

    std::size_t blocking_threads() const;

    struct Impl; // shared with the runtime's threads

private:
    void submit_blocking(std::function<void()> job);
    std::shared_ptr<Impl> impl_;
};

} // namespace hvn
