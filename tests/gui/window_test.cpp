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

void settle() {
    for (int i = 0; i < 50; ++i) {
        while (gtk_events_pending())
            gtk_main_iteration();
        g_usleep(2000);
    }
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
    settle();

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
    settle();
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
    settle();
    gtk_window_get_size(shell.window, &w, &h);
    EXPECT_GE(w, 1075);
    EXPECT_GE(h, 768);
    app.runtime().shutdown();
    gtk_widget_destroy(GTK_WIDGET(shell.window));
}

} // namespace
} // namespace hvn
