#include "runtime.hpp"

#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace hvn {

struct CancelToken::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    bool cancelled = false;
};

CancelToken::CancelToken() : s_(std::make_shared<Shared>()) {}

void CancelToken::cancel() {
    {
        std::lock_guard lock(s_->mutex);
        s_->cancelled = true;
    }
    s_->cv.notify_all();
}

bool CancelToken::cancelled() const {
    std::lock_guard lock(s_->mutex);
    return s_->cancelled;
}

bool CancelToken::same(const CancelToken& other) const {
    return s_ == other.s_;
}

bool CancelToken::sleep_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(s_->mutex);
    return !s_->cv.wait_for(lock, d, [&] { return s_->cancelled; });
}

struct Runtime::Impl {
    Options options;
    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable blocking_cv;
    std::condition_variable done_cv;
    std::deque<std::function<void()>> tasks;
    std::deque<std::function<void()>> blocking_jobs;
    std::size_t blocking_total = 0;
    std::size_t blocking_idle = 0;
    std::size_t live_threads = 0;
    bool stopping = false;
    CancelToken shutdown;
    std::vector<CancelToken> timers; // of the timers still waiting
};

namespace {

void worker_loop(std::shared_ptr<Runtime::Impl> impl) {
    std::unique_lock lock(impl->mutex);
    for (;;) {
        impl->work_cv.wait(lock, [&] { return impl->stopping || !impl->tasks.empty(); });
        if (impl->stopping)
            break;
        auto task = std::move(impl->tasks.front());
        impl->tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the worker keeps serving.
        }
        task = nullptr;
        lock.lock();
    }
    --impl->live_threads;
    impl->done_cv.notify_all();
}

void blocking_loop(std::shared_ptr<Runtime::Impl> impl) {
    std::unique_lock lock(impl->mutex);
    for (;;) {
        ++impl->blocking_idle;
        const bool woke = impl->blocking_cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return impl->stopping || !impl->blocking_jobs.empty();
        });
        --impl->blocking_idle;
        if (impl->stopping || !woke)
            break;
        auto job = std::move(impl->blocking_jobs.front());
        impl->blocking_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr;
        lock.lock();
    }
    --impl->blocking_total;
    --impl->live_threads;
    impl->done_cv.notify_all();
}

} // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = options;
    if (impl_->options.workers == 0)
        impl_->options.workers = 1;
    if (impl_->options.max_blocking == 0)
        impl_->options.max_blocking = 1;
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < impl_->options.workers; ++i) {
        ++impl_->live_threads;
        std::thread(worker_loop, impl_).detach();
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping)
            return;
        impl_->tasks.push_back(std::move(task));
    }
    impl_->work_cv.notify_one();
}

void Runtime::submit_blocking(std::function<void()> job) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping)
        return; // the job is dropped, its promise breaks
    impl_->blocking_jobs.push_back(std::move(job));
    if (impl_->blocking_idle < impl_->blocking_jobs.size() &&
        impl_->blocking_total < impl_->options.max_blocking) {
        ++impl_->blocking_total;
        ++impl_->live_threads;
        std::thread(blocking_loop, impl_).detach();
    }
    impl_->blocking_cv.notify_one();
}

TimerHandle Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
    CancelToken token;
    std::weak_ptr<Impl> weak = impl_;
    {
        // Shutdown cancels the timers it finds here, which wakes their waits.
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping)
            return TimerHandle(token);
        impl_->timers.push_back(token);
    }
    auto job = [token, delay, weak, task = std::move(task)]() mutable {
        // Timers wait on the blocking pool so a long delay never takes a worker. The wait ends at
        // the deadline or when the timer is cancelled, by its handle or by shutdown: it wakes for
        // nothing else.
        const auto deadline = std::chrono::steady_clock::now() + delay;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (token.cancelled() || now >= deadline)
                break;
            token.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        }
        auto impl = weak.lock();
        if (!impl)
            return;
        std::lock_guard lock(impl->mutex);
        std::erase_if(impl->timers, [&](const CancelToken& t) { return t.same(token); });
        if (impl->stopping || token.cancelled())
            return;
        impl->tasks.push_back(std::move(task));
        impl->work_cv.notify_one();
    };
    submit_blocking(std::move(job));
    return TimerHandle(token);
}

CancelToken Runtime::shutdown_token() const {
    return impl_->shutdown;
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
    std::vector<CancelToken> timers;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping)
            return;
        impl_->stopping = true;
        impl_->tasks.clear();
        impl_->blocking_jobs.clear();
        timers.swap(impl_->timers);
    }
    impl_->shutdown.cancel();
    for (auto& timer : timers)
        timer.cancel();
    impl_->work_cv.notify_all();
    impl_->blocking_cv.notify_all();
    std::unique_lock lock(impl_->mutex);
    impl_->done_cv.wait_for(lock, grace, [&] { return impl_->live_threads == 0; });
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->blocking_total;
}

} // namespace hvn
