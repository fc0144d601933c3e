/*
 * Answers size and monitor queries for one GTK window and resizes or centres it. GTK works in
 * logical pixels, so results are multiplied by the scale factor on the way out and requested sizes
 * divided by it on the way in. Centring stays in logical pixels throughout.
 */
#include "window_ops.hpp"

namespace hvn::gtk {

int GtkWindowOps::scale() const {
    // Never below 1, because set_inner_size divides by it.
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return s > 0 ? s : 1;
}

Result<std::optional<MonitorArea>> GtkWindowOps::current_monitor_work_area() {
    GtkWidget* w = GTK_WIDGET(window_);
    // The GdkWindow exists only once the widget is realized, so this query also works before the
    // window is shown.
    if (!gtk_widget_get_realized(w))
        gtk_widget_realize(w);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw)
        return err("the window has no native surface");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
    // No monitor is a valid, empty answer here, while center() treats it as an error.
    if (!monitor)
        return std::optional<MonitorArea>{};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int s = gdk_monitor_get_scale_factor(monitor);
    // A logical work area of 1920x1040 at scale 2 is reported as 3840x2080.
    return std::optional<MonitorArea>(MonitorArea{static_cast<std::uint32_t>(area.width * s),
                                                  static_cast<std::uint32_t>(area.height * s)});
}

Result<WindowSize> GtkWindowOps::inner_size() {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return WindowSize{static_cast<std::uint32_t>(w * scale()),
                      static_cast<std::uint32_t>(h * scale())};
}

Result<WindowSize> GtkWindowOps::outer_size() {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw)
        return err("the window has no native surface");
    GdkRectangle r{};
    gdk_window_get_frame_extents(gw, &r);
    // inner_size() has no failing path, so its result is used below unchecked.
    auto inner = inner_size();
    // Before the window manager framed the window the extents are only the inner size.
    const auto w =
        std::max<std::uint32_t>(static_cast<std::uint32_t>(r.width * scale()), inner->width);
    const auto h =
        std::max<std::uint32_t>(static_cast<std::uint32_t>(r.height * scale()), inner->height);
    return WindowSize{w, h};
}

Status GtkWindowOps::set_inner_size(WindowSize size) {
    // The division drops the remainder: a width of 1001 at scale 2 asks for 500, which is 1000
    // physical pixels. The lower bound of 1 keeps a tiny size from becoming 0, which GTK does not
    // accept.
    const int s = scale();
    gtk_window_resize(window_, std::max(1, static_cast<int>(size.width) / s),
                      std::max(1, static_cast<int>(size.height) / s));
    return {};
}

Status GtkWindowOps::center() {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw)
        return err("the window has no native surface");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
    if (!monitor)
        return err("the window is on no monitor");
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    // An 800 wide window in a 1920 wide area starts 560 from the area's left edge. A window larger
    // than the area is placed at its top left corner instead of beyond it.
    gtk_window_move(window_, area.x + std::max(0, (area.width - w) / 2),
                    area.y + std::max(0, (area.height - h) / 2));
    return {};
}

} // namespace hvn::gtk
