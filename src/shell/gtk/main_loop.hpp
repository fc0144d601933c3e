#pragma once
#include <functional>

namespace hvn::gtk {
// Runs `fn` on the GTK main thread, after the work posted before it.
void dispatch(std::function<void()> fn);
bool on_main_thread();
void mark_main_thread();
} // namespace hvn::gtk
