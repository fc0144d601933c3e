// Window `main` as the shell opens it, and its fitting to a small screen (Xvfb at 1600 x 860).
#include <gtest/gtest.h>

#include "app/window_size.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/paths.hpp"
#include "shell/policy.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// Lets the window take in what was asked of it: one frame of its frame clock (in which GTK sends
// the size and place it worked out to the X server), a round trip to the X server (after which
// every event it sent back for them has arrived), then each of those events handled. Waits for
// these events rather than for a while, which a busy machine may outlast; false if the frame
// never came (a limit that only keeps a broken test from hanging).
bool settle(GtkWindow* window) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (!clock)
        return false;
    bool painted = false;
    bool given_up = false;
    const gulong handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }), &painted);
    const guint limit = g_timeout_add_seconds(
        60,
        +[](gpointer done) -> gboolean {
            *static_cast<bool*>(done) = true;
            return G_SOURCE_REMOVE;
        },
        &given_up);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    while (!painted && !given_up)
        gtk_main_iteration_do(TRUE);
    g_signal_handler_disconnect(clock, handler);
    if (!given_up)
        g_source_remove(limit);
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window)));
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    return painted;
}

TEST(Window, ConfiguredThenFittedToTheWorkArea) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    gtk::mark_main_thread();
    gtk::Shell shell;
    shell.csp = content_security_policy(shell.config);
    gtk::create_window(shell);
    EXPECT_STREQ(gtk_window_get_title(shell.window), "HVN Duziro Configurator");
    EXPECT_TRUE(gtk_window_get_resizable(shell.window));
    int w = 0, h = 0;
    gtk_window_get_default_size(shell.window, &w, &h);
    EXPECT_EQ(w, 1824);
    EXPECT_EQ(h, 1000);
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    ASSERT_TRUE(settle(shell.window));

    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(shell.window));
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);

    test::TempDir dir;
    Services services;
    services.paths = std::make_shared<FixedPaths>(dir.path());
    services.dialogs = std::make_shared<test::StubDialogs>();
    services.opener = std::make_shared<test::RecordingOpener>();
    services.events = shell.bridge;
    services.window = [&](const std::string& label) -> WindowOps* {
        return label == "main" ? shell.window_ops.get() : nullptr;
    };
    App app(shell.config, services);
    register_states(app);
    fit_window_to_screen(app);
    ASSERT_TRUE(settle(shell.window));
    gtk_window_get_size(shell.window, &w, &h);
    EXPECT_LE(w, std::min(1824, area.width));
    EXPECT_LE(h, std::min(1000, area.height));
    if (area.width < 1824) { // the screen of the test is smaller than the window
        EXPECT_EQ(w, area.width);
    }
    int x = 0, y = 0;
    gtk_window_get_position(shell.window, &x, &y);
    EXPECT_NEAR(x, area.x + (area.width - w) / 2, 2);
    EXPECT_NEAR(y, area.y + (area.height - h) / 2, 2);

    // The minimum size holds: a request below it is not granted.
    gtk_window_resize(shell.window, 400, 300);
    ASSERT_TRUE(settle(shell.window));
    gtk_window_get_size(shell.window, &w, &h);
    EXPECT_GE(w, 1075);
    EXPECT_GE(h, 768);
    app.runtime().shutdown();
    gtk_widget_destroy(GTK_WIDGET(shell.window));
}

} // namespace
} // namespace hvn
