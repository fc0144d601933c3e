#include "main_loop.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace hvn::gtk {

namespace {
std::thread::id main_id;

// Work posted to the main thread: one queue, and one eventfd that the main loop watches. A
// posting thread takes no lock of the main loop's: g_idle_add would attach a source, which locks
// the main context, and the main thread, woken by it, would often wake only to wait for that lock
// (at ten live readings a second, each such wake-up costs what a reading's own work does). Only a
// post to an empty queue writes the eventfd; the main thread runs what is queued in order.
struct Posted {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    int fd = -1;
};

gboolean run_posted(gint, GIOCondition, gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    std::uint64_t count = 0;
    (void)!read(posted->fd, &count, sizeof count);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(posted->mutex);
        batch.swap(posted->queue);
    }
    for (auto& fn : batch)
        fn();
    return G_SOURCE_CONTINUE;
}

// Made once and kept for the life of the process: threads may post while it exits.
Posted& posted() {
    static Posted* p = [] {
        auto* made = new Posted;
        made->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        GSource* source = g_unix_fd_source_new(made->fd, G_IO_IN);
        g_source_set_callback(source, G_SOURCE_FUNC(run_posted), made, nullptr);
        // A posted function that runs a nested main loop still lets later posts run.
        g_source_set_can_recurse(source, TRUE);
        g_source_attach(source, nullptr);
        g_source_unref(source);
        return made;
    }();
    return *p;
}
} // namespace

void mark_main_thread() {
    main_id = std::this_thread::get_id();
    (void)posted();
}
bool on_main_thread() {
    return std::this_thread::get_id() == main_id;
}

void dispatch(std::function<void()> fn) {
    Posted& p = posted();
    bool first = false;
    {
        std::lock_guard lock(p.mutex);
        first = p.queue.empty();
        p.queue.push_back(std::move(fn));
    }
    if (first) {
        const std::uint64_t one = 1;
        (void)!write(p.fd, &one, sizeof one);
    }
}

} // namespace hvn::gtk
