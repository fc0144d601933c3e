#pragma once
#include <gtk/gtk.h>

#include "shell/app_context.hpp"

namespace hvn::gtk {

// Window operations in physical pixels (logical sizes times the scale factor).
class GtkWindowOps : public WindowOps {
public:
    explicit GtkWindowOps(GtkWindow* window) : window_(window) {}
    Result<std::optional<MonitorArea>> current_monitor_work_area() override;
    Result<WindowSize> inner_size() override;
    Result<WindowSize> outer_size() override;
    Status set_inner_size(WindowSize size) override;
    Status center() override;

private:
    int scale() const;
    GtkWindow* window_;
};

} // namespace hvn::gtk
