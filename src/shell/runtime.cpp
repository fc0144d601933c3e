#include "runtime.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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

namespace {

using Clock = std::chrono::steady_clock;
// A timer by its deadline, and by the order of its making among timers of the same deadline.
using TimerKey = std::pair<Clock::time_point, std::uint64_t>;

} // namespace

struct Runtime::Impl {
    Options options;
    std::size_t other_limit = 1; // blocking threads the kinds other than the pedal may take
    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable blocking_cv;
    std::condition_variable done_cv;
    std::deque<std::function<void()>> tasks;
    std::deque<std::function<void()>> pedal_jobs;
    std::deque<std::function<void()>> other_jobs;
    std::size_t pedal_running = 0; // on the pool's threads and on lent workers
    std::size_t other_running = 0;
    std::size_t lent_workers = 0; // workers running a pedal exchange handed on by their task
    std::size_t blocking_total = 0;
    std::size_t blocking_idle = 0;
    std::size_t live_threads = 0;
    bool stopping = false;
    CancelToken shutdown;
    std::map<TimerKey, std::function<void()>> timers;
    std::uint64_t next_timer = 0;

    static std::size_t room(std::size_t limit, std::size_t running) {
        return limit > running ? limit - running : 0;
    }
    std::size_t pedal_room() const { return room(options.pedal_share, pedal_running); }
    // Jobs a blocking thread may start now.
    std::size_t runnable() const {
        return std::min(pedal_jobs.size(), pedal_room()) +
               std::min(other_jobs.size(), room(other_limit, other_running));
    }
};

struct TimerHandle::Impl {
    std::weak_ptr<Runtime::Impl> runtime;
    TimerKey key;
};

void TimerHandle::cancel() {
    if (!impl_)
        return;
    auto runtime = impl_->runtime.lock();
    if (!runtime)
        return;
    std::function<void()> dropped; // its captures go after the lock is released
    {
        std::lock_guard lock(runtime->mutex);
        auto it = runtime->timers.find(impl_->key);
        if (it == runtime->timers.end())
            return;
        dropped = std::move(it->second);
        runtime->timers.erase(it);
    }
}

namespace {

// The worker this thread is, and the pedal exchange its running task handed on.
struct WorkerSelf {
    const Runtime::Impl* runtime = nullptr;
    std::function<void()> handed;
};
thread_local WorkerSelf* worker_self = nullptr;

// Moves the tasks of the timers that are due to the task queue; the caller holds the lock.
void take_due_timers(Runtime::Impl& impl) {
    const auto now = Clock::now();
    while (!impl.timers.empty() && impl.timers.begin()->first.first <= now) {
        impl.tasks.push_back(std::move(impl.timers.begin()->second));
        impl.timers.erase(impl.timers.begin());
    }
}

void grow_locked(const std::shared_ptr<Runtime::Impl>& impl);

void worker_loop(const std::shared_ptr<Runtime::Impl>& impl) {
    WorkerSelf self{impl.get(), {}};
    worker_self = &self;
    std::unique_lock lock(impl->mutex);
    for (;;) {
        if (impl->stopping)
            break;
        take_due_timers(*impl);
        if (impl->tasks.empty()) {
            // The earliest deadline bounds the wait; a new earlier timer wakes the workers. A copy:
            // the wait reads it again after waking, when its timer may be gone.
            if (impl->timers.empty()) {
                impl->work_cv.wait(lock);
            } else {
                const Clock::time_point deadline = impl->timers.begin()->first.first;
                impl->work_cv.wait_until(lock, deadline);
            }
            continue;
        }
        auto task = std::move(impl->tasks.front());
        impl->tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the worker keeps serving.
        }
        task = nullptr;
        if (self.handed) {
            lock.lock();
            const bool run = !impl->stopping; // at shutdown it is dropped as queued work is
            lock.unlock();
            if (run) {
                try {
                    self.handed();
                } catch (...) {
                }
            }
            self.handed = nullptr; // dropping it may answer its call: not under the lock
            lock.lock();
            --impl->lent_workers;
            --impl->pedal_running;
            if (!impl->pedal_jobs.empty()) {
                // Its place in the pedal's share goes to the exchange queued first.
                grow_locked(impl);
                lock.unlock();
                impl->blocking_cv.notify_one();
                lock.lock();
            }
            continue;
        }
        lock.lock();
    }
    worker_self = nullptr;
    --impl->live_threads;
    impl->done_cv.notify_all();
}

void blocking_loop(const std::shared_ptr<Runtime::Impl>& impl) {
    std::unique_lock lock(impl->mutex);
    for (;;) {
        ++impl->blocking_idle;
        const bool woke = impl->blocking_cv.wait_for(
            lock, std::chrono::seconds(10), [&] { return impl->stopping || impl->runnable() > 0; });
        --impl->blocking_idle;
        if (impl->stopping || !woke)
            break;
        // The pedal's exchanges first: they are short, and the page waits on them.
        const bool pedal = !impl->pedal_jobs.empty() && impl->pedal_room() > 0;
        auto& queue = pedal ? impl->pedal_jobs : impl->other_jobs;
        auto& running = pedal ? impl->pedal_running : impl->other_running;
        auto job = std::move(queue.front());
        queue.pop_front();
        ++running;
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr;
        lock.lock();
        --running;
    }
    --impl->blocking_total;
    --impl->live_threads;
    impl->done_cv.notify_all();
}

// Starts a blocking thread when queued work could start now and every idle thread has work to
// take already; the caller holds the lock. A thread the system refuses leaves the work queued for
// the next thread that comes free.
void grow_locked(const std::shared_ptr<Runtime::Impl>& impl) {
    if (impl->blocking_idle >= impl->runnable() ||
        impl->blocking_total >= impl->options.max_blocking)
        return;
    try {
        std::thread(blocking_loop, impl).detach();
    } catch (const std::system_error&) {
        return;
    }
    // The new thread waits for the lock held here before it counts anything itself.
    ++impl->blocking_total;
    ++impl->live_threads;
}

// Queues `job` on the blocking pool; after shutdown began it is dropped, and with it its captures,
// after the lock was released.
void submit_job(const std::shared_ptr<Runtime::Impl>& impl, BlockingKind kind,
                std::function<void()> job) {
    {
        std::lock_guard lock(impl->mutex);
        if (impl->stopping)
            return;
        (kind == BlockingKind::pedal ? impl->pedal_jobs : impl->other_jobs)
            .push_back(std::move(job));
        grow_locked(impl);
    }
    // Outside the lock: a thread woken while it is held would wake only to wait for it.
    impl->blocking_cv.notify_one();
}

// Keeps `task` for a worker to run after `delay`; none once shutdown began, when `task` is dropped
// after the lock was released.
std::optional<TimerKey> add_timer(Runtime::Impl& impl, std::chrono::milliseconds delay,
                                  std::function<void()> task) {
    TimerKey key;
    bool earliest = false;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopping)
            return std::nullopt;
        key = TimerKey{Clock::now() + delay, impl.next_timer++};
        impl.timers.emplace(key, std::move(task));
        earliest = impl.timers.begin()->first == key;
    }
    // Every idle worker waits for the earliest deadline it knew of; a new earliest one wakes them.
    if (earliest)
        impl.work_cv.notify_all();
    return key;
}

struct Repeat {
    BlockingKind kind;
    std::chrono::milliseconds interval;
    std::function<bool()> step;
};

// Queues the next run of `repeat`. Between runs only its timer holds it, and neither holds the
// runtime: what the runtime drops at shutdown goes with it.
void queue_repeat(const std::shared_ptr<Runtime::Impl>& impl, std::shared_ptr<Repeat> repeat) {
    const BlockingKind kind = repeat->kind;
    submit_job(impl, kind, [weak = std::weak_ptr(impl), repeat = std::move(repeat)] {
        if (!repeat->step())
            return;
        if (auto runtime = weak.lock())
            (void)add_timer(*runtime, repeat->interval, [weak, repeat] {
                if (auto runtime = weak.lock())
                    queue_repeat(runtime, repeat);
            });
    });
}

} // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = options;
    if (impl_->options.workers == 0)
        impl_->options.workers = 1;
    if (impl_->options.max_blocking == 0)
        impl_->options.max_blocking = 1;
    const std::size_t max = impl_->options.max_blocking;
    std::size_t& share = impl_->options.pedal_share;
    share = std::clamp<std::size_t>(share, 1, max);
    impl_->other_limit = share < max ? max - share : 1;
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

void Runtime::submit_blocking(BlockingKind kind, std::function<void()> job) {
    submit_job(impl_, kind, std::move(job));
}

void Runtime::hand_on_blocking(BlockingKind kind, std::function<void()> job) {
    if (kind == BlockingKind::pedal && worker_self != nullptr &&
        worker_self->runtime == impl_.get() && !worker_self->handed) {
        std::lock_guard lock(impl_->mutex);
        // At least one worker always stays free for tasks, and an exchange queued before this one
        // keeps its turn.
        if (!impl_->stopping && impl_->lent_workers + 1 < impl_->options.workers &&
            impl_->pedal_room() > 0 && impl_->pedal_jobs.empty()) {
            ++impl_->lent_workers;
            ++impl_->pedal_running;
            worker_self->handed = std::move(job);
            return;
        }
    }
    submit_job(impl_, kind, std::move(job));
}

void Runtime::repeat_blocking(BlockingKind kind, std::chrono::milliseconds interval,
                              std::function<bool()> step) {
    queue_repeat(impl_, std::make_shared<Repeat>(Repeat{kind, interval, std::move(step)}));
}

TimerHandle Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
    TimerHandle handle;
    if (auto key = add_timer(*impl_, delay, std::move(task)))
        handle.impl_ = std::make_shared<TimerHandle::Impl>(TimerHandle::Impl{impl_, *key});
    return handle;
}

CancelToken Runtime::shutdown_token() const {
    return impl_->shutdown;
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
    // What was queued is dropped after the lock is released: dropping a job breaks its promise,
    // and whatever answers from there must not find the lock held.
    std::deque<std::function<void()>> tasks, pedal_jobs, other_jobs;
    std::map<TimerKey, std::function<void()>> timers;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping)
            return;
        impl_->stopping = true;
        tasks.swap(impl_->tasks);
        pedal_jobs.swap(impl_->pedal_jobs);
        other_jobs.swap(impl_->other_jobs);
        timers.swap(impl_->timers);
    }
    impl_->shutdown.cancel();
    impl_->work_cv.notify_all();
    impl_->blocking_cv.notify_all();
    tasks.clear();
    pedal_jobs.clear();
    other_jobs.clear();
    timers.clear();
    std::unique_lock lock(impl_->mutex);
    impl_->done_cv.wait_for(lock, grace, [&] { return impl_->live_threads == 0; });
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->blocking_total;
}

} // namespace hvn
