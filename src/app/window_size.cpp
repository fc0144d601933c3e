/*
 * Shrinks the window "main" at start-up when its outer size, frame included, exceeds the monitor's
 * work area, then centres it. Any failed query or change is logged as a warning and ends the
 * attempt, so start-up carries on.
 */
#include "app/window_size.hpp"

#include <algorithm>

#include "shell/log.hpp"

namespace hvn {

namespace {
// Sizes are unsigned, so both subtractions are guarded against wrapping. With inner 1200, outer
// 1216 and area 1000 the frame is 16, the room 984, and the result 984.
std::uint32_t fit_side(std::uint32_t inner, std::uint32_t outer, std::uint32_t area) {
    const std::uint32_t frame = outer > inner ? outer - inner : 0;
    const std::uint32_t room = area > frame ? area - frame : 0;
    return std::max<std::uint32_t>(1, std::min(inner, room));
}
} // namespace

WindowSize fitted_inner_size(const FitInput& in) {
    return {fit_side(in.inner.width, in.outer.width, in.work_area.width),
            fit_side(in.inner.height, in.outer.height, in.work_area.height)};
}

void fit_window_to_screen(App& app) {
    WindowOps* window = app.window("main");
    if (!window)
        return;
    auto fail = [](const std::string& cause) {
        HVN_LOG_WARN(window_size_log_target, "Could not fit the window to the screen: {}", cause);
    };
    auto monitor = window->current_monitor_work_area();
    if (!monitor)
        return fail(monitor.error());
    if (!*monitor)
        return;
    auto inner = window->inner_size();
    if (!inner)
        return fail(inner.error());
    auto outer = window->outer_size();
    if (!outer)
        return fail(outer.error());
    const WindowSize fitted = fitted_inner_size({*inner, *outer, **monitor});
    // A window that already fits is neither resized nor moved.
    if (fitted.width == inner->width && fitted.height == inner->height)
        return;
    if (auto s = window->set_inner_size(fitted); !s)
        return fail(s.error());
    if (auto s = window->center(); !s)
        return fail(s.error());
}

} // namespace hvn
