// Window `main` as the shell opens it, its fitting to a small screen (Xvfb at 1600 x 860), and
// the page's alerts in dialogs of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window_size.hpp"
#include "gui/test_page.hpp"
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

// What a window other than the main one showed when it was mapped: its title, whether it is
// modal over the main window, its texts and its buttons.
struct ShownDialog {
    std::string title;
    bool modal_over_main = false;
    std::vector<std::string> texts;
    std::vector<std::string> buttons;
};

struct DialogWatch {
    GtkWindow* main = nullptr;
    std::vector<ShownDialog> shown;
    bool web_views_own = false; // the web view drew a script dialog of its own
};

// The texts and buttons of a window that are shown.
void collect(GtkWidget* widget, ShownDialog& into) {
    if (!gtk_widget_get_visible(widget))
        return;
    if (GTK_IS_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        into.buttons.emplace_back(label ? label : "");
        return;
    }
    if (GTK_IS_LABEL(widget)) {
        into.texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer data) {
                collect(child, *static_cast<ShownDialog*>(data));
            },
            &into);
}

// Notes every window mapped other than the main one and presses its first button once it is
// drawn, as a user would.
gboolean on_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* watch = static_cast<DialogWatch*>(data);
    GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (std::string(G_OBJECT_TYPE_NAME(widget)) == "WebKitScriptDialogImpl")
        watch->web_views_own = true;
    if (!GTK_IS_WINDOW(widget) || GTK_WINDOW(widget) == watch->main)
        return TRUE;
    ShownDialog shown;
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    shown.title = title ? title : "";
    shown.modal_over_main = gtk_window_get_modal(GTK_WINDOW(widget)) &&
                            gtk_window_get_transient_for(GTK_WINDOW(widget)) == watch->main;
    collect(widget, shown);
    watch->shown.push_back(shown);
    g_idle_add(
        +[](gpointer w) -> gboolean {
            struct Finder {
                static void first(GtkWidget* child, gpointer out) {
                    auto** found = static_cast<GtkWidget**>(out);
                    if (*found)
                        return;
                    if (GTK_IS_BUTTON(child))
                        *found = child;
                    else if (GTK_IS_CONTAINER(child))
                        gtk_container_forall(GTK_CONTAINER(child), first, out);
                }
            };
            GtkWidget* button = nullptr;
            gtk_container_forall(GTK_CONTAINER(w), Finder::first, &button);
            if (button)
                gtk_button_clicked(GTK_BUTTON(button));
            g_object_unref(w);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(widget));
    return TRUE;
}

// The page's alerts ("Logs copied to clipboard!", a profile file that cannot be read) come up as
// dialogs of the window titled with the application's name, each with the text and the one
// button the web view's own would have, and the page goes on once each is closed.
TEST(Window, ThePagesAlertsAreDialogsOfTheWindow) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    gtk::mark_main_thread();
    const std::vector<std::string> alerts = {
        "Logs copied to clipboard!",
        "This profile can't be imported. Brake: the curve must have 17 points.",
    };
    std::string script;
    for (const auto& text : alerts)
        script += "window.alert(" + json(text).dump() + ");\n";
    script += "document.title = \"answered\";\n";
    test::TestPage page(
        HVN_SOURCE_DIR, {},
        {{"alerts.html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                         "<title>alerts</title></head><body><script "
                         "type=\"module\" src=\"/alerts.js\"></script></body></html>"},
         {"alerts.js", script}});
    gtk::Shell shell;
    shell.assets = page.table();
    shell.csp = content_security_policy(shell.config);
    gtk::create_window(shell);

    DialogWatch watch{shell.window, {}, false};
    const guint map_signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(map_signal, 0, on_mapped, &watch, nullptr);
    g_signal_connect(shell.view, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                         const char* title = webkit_web_view_get_title(view);
                         if (title && std::string(title) == "answered")
                             gtk_main_quit();
                     }),
                     nullptr);
    // A safety net only: the page says when every alert was answered.
    bool gave_up = false;
    const guint timer = g_timeout_add_seconds(
        120,
        +[](gpointer gave) -> gboolean {
            *static_cast<bool*>(gave) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &gave_up);
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    gtk::load_page(shell, "/alerts.html");
    gtk_main();
    if (!gave_up)
        g_source_remove(timer);
    g_signal_remove_emission_hook(map_signal, hook);

    EXPECT_FALSE(gave_up) << "the page's alerts were not answered";
    EXPECT_FALSE(watch.web_views_own);
    ASSERT_EQ(watch.shown.size(), alerts.size());
    for (std::size_t i = 0; i < alerts.size(); ++i) {
        SCOPED_TRACE(alerts[i]);
        EXPECT_EQ(watch.shown[i].title, "HVN Duziro Configurator");
        EXPECT_TRUE(watch.shown[i].modal_over_main);
        EXPECT_EQ(watch.shown[i].texts, std::vector<std::string>{alerts[i]});
        EXPECT_EQ(watch.shown[i].buttons, std::vector<std::string>{"_Close"});
    }
    gtk_widget_destroy(GTK_WIDGET(shell.window));
}

} // namespace
} // namespace hvn
