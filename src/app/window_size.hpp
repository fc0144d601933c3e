#pragma once
// Fitting window `main` to the work area of its monitor at start-up.
#include "shell/app_context.hpp"

namespace hvn {

struct FitInput {
    WindowSize inner;
    WindowSize outer;
    MonitorArea work_area;
};

// The inner size that makes the outer size fit the work area; never larger than the current
// inner size and never 0.
WindowSize fitted_inner_size(const FitInput& in);

void fit_window_to_screen(App& app);

inline constexpr const char* window_size_log_target = "hvn_configurator_lib::window_size";

} // namespace hvn
