#include "main_loop.hpp"

#include <glib.h>

#include <thread>

namespace hvn::gtk {

namespace {
std::thread::id main_id;

gboolean run_once(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void destroy(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}
} // namespace

void mark_main_thread() {
    main_id = std::this_thread::get_id();
}
bool on_main_thread() {
    return std::this_thread::get_id() == main_id;
}

void dispatch(std::function<void()> fn) {
    // Idle sources of one priority run in the order they were added.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)),
                    destroy);
}

} // namespace hvn::gtk
