/*
 * Builds the main window and its web view, and decides what the page can load and where its links
 * lead. Page files are answered from the embedded asset table through a custom scheme, with the
 * content policy attached to each file served. Navigation elsewhere is refused, or handed to the
 * system when the user followed a permitted link. The callbacks share one Shell, passed by
 * address, so it must stay in place for as long as the window and web context can call back.
 */
#include "main_window.hpp"

#include <libsoup/soup.h>

#include <cstring>

#include "page_stream.hpp"
#include "shell/build_config.hpp"
#include "shell/log.hpp"
#include "shell/policy.hpp"
#include "startup_report.hpp"

namespace hvn::gtk {

namespace {

constexpr const char* bridge_script =
#include "bridge_js.inc"
    ;

// Answers a request for the page's scheme. Only the asset table is consulted, never the disk, and
// a request without a path is treated as "/".
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(shell->assets, path ? path : "/");
    if (!asset) {
        // An unknown path fails the load as a whole, so the page sees a failed request and not a
        // reply with a 404 status.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Taken before the next line moves the bytes into the stream and leaves the asset without
    // them.
    const auto size = asset->bytes.size();
    GInputStream* stream = page_stream_new(std::move(asset->bytes));
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy text is read at each request, so shell.csp has to be filled before the first page
    // load.
    soup_message_headers_append(headers, "Content-Security-Policy", shell->csp.c_str());
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only the local references are dropped; the stream lives on for as long as the response is
    // being read.
    g_object_unref(response);
    g_object_unref(stream);
}

bool is_own_page(const char* uri) {
    const std::string origin = std::string(page_origin) + "/";
    return uri && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

// Returning FALSE leaves the decision to the web view's default; TRUE means that it was settled
// here.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // A response decision is a different class, so it has to leave before the cast below, which
    // holds for the navigation and new-window types.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The type matters as well as the address: a request to open one of the page's own documents
    // in a new window does not pass here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri))
        return FALSE; // the page's own documents load normally
    // Links to the web, mail and phone go to the system's handler when the user followed them;
    // nothing else leaves the page.
    const bool user = webkit_navigation_action_is_user_gesture(action);
    // Until the application is set up shell->app is null, and a link followed before then is
    // refused. A failure to open the address is not reported to the page.
    if (uri && user && page_may_open_url(uri) && shell->app)
        (void)shell->app->opener().open_url(uri);
    else
        HVN_LOG_DEBUG("hvn_shell::webview", "Refused navigation to {}", uri ? uri : "");
    // Both branches end here, so a link handed to the system is not loaded in the view as well.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Without a view to return, window.open creates nothing.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// The page's alerts, in a dialog of the window titled with the application's name (the web
// view's own would be titled "JavaScript - " and the page's address), with the same text and
// button. The page waits until it is closed. Other script dialogs are the web view's.
gboolean show_alert(WebKitWebView*, WebKitScriptDialog* alert, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(alert) != WEBKIT_SCRIPT_DIALOG_ALERT)
        return FALSE;
    auto* shell = static_cast<Shell*>(data);
    GtkWidget* dialog = gtk_message_dialog_new(
        shell->window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(alert));
    gtk_window_set_title(GTK_WINDOW(dialog), shell->config.product_name.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Close", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    // The handler below runs after this function has returned, so the script dialog needs a
    // reference of its own. Returning TRUE with that reference held is what keeps the page
    // waiting.
    webkit_script_dialog_ref(alert);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkWidget* d, int, gpointer a) {
                         auto* answered = static_cast<WebKitScriptDialog*>(a);
                         // Closing lets the page's script go on, and must come before the
                         // reference is given up.
                         webkit_script_dialog_close(answered);
                         webkit_script_dialog_unref(answered);
                         gtk_widget_destroy(d);
                     }),
                     alert);
    gtk_widget_show(dialog);
    return TRUE;
}

// TRUE stops GTK from closing the window. FALSE, also the answer while there is no bridge, lets
// GTK destroy it, which ends the main loop.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // While the page listens to the close request, the page decides and closes the window itself.
    return shell->bridge && shell->bridge->offer_close_request() ? TRUE : FALSE;
}

// Hands the session the view that is already in the window, so a test drives the real page and no
// second view is made.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

// The session asks for its view by signal, so the handler is connected as soon as the session
// starts, with the same Shell as its data.
void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, build::product_name);
    webkit_application_info_set_version(info, 1, 2, 3);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

} // namespace

// Fills in the window, view, bridge and window_ops of the Shell. The configuration, the storage
// folders and the automation flag are read here and must be set before the call; nothing is loaded
// or shown yet.
void create_window(Shell& shell) {
    shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(shell.window), "main");
    gtk_window_set_title(shell.window, shell.config.product_name.c_str());
    gtk_window_set_default_size(shell.window, 1824, 1000);
    GdkGeometry hints{};
    hints.min_width = 1075;
    hints.min_height = 768;
    // The mask names the fields that count; the rest of the zeroed geometry is ignored.
    gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(shell.window, TRUE);

    // Paints the window in the page's dark colour, so no light area shows before the view has
    // drawn. It is the same colour as the view's background further down: hex 09, 09, 0b is 9, 9,
    // 11.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #09090b; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    WebKitWebContext* context = nullptr;
    // Storage folders can be given only when the context is created, so this choice comes before
    // everything that uses the context.
    if (!shell.webview_data.empty()) {
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", shell.webview_data.c_str(), "base-cache-directory",
            shell.webview_cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } else {
        context = webkit_web_context_new();
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The scheme has to be known to the context before the first load. Marked secure, it does not
    // count as insecure content; marked CORS-enabled, it can take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
    webkit_web_context_register_uri_scheme(context, page_scheme, serve_page, &shell, nullptr);
    if (shell.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), &shell);
    }

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // Injected at document start, the bridge is there before the page's own scripts run. Frames
    // inside the page do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    attach_startup_report(manager);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // The inspector is available only in an automation run.
    webkit_settings_set_enable_developer_extras(settings, shell.automation);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    // The context, the content manager and the automation flag can be set only at construction, so
    // the view is made with g_object_new and not changed afterwards.
    shell.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, "settings",
        settings, "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to all three, so the local ones can go.
    g_object_unref(settings);
    g_object_unref(manager);
    g_object_unref(context);
    GdkRGBA background{9 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};
    webkit_web_view_set_background_color(shell.view, &background);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(decide_policy), &shell);
    g_signal_connect(shell.view, "create", G_CALLBACK(refuse_new_view), &shell);
    g_signal_connect(shell.view, "script-dialog", G_CALLBACK(show_alert), &shell);

    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);
    // Ends gtk_main, and with it the run of the program, however the window came to be destroyed.
    g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // Comes last because the bridge needs both the window and the view. Close requests that arrive
    // without a bridge go straight to GTK.
    shell.bridge = std::make_shared<Bridge>(shell.app, shell.window);
    shell.bridge->attach(shell.view);
    shell.window_ops = std::make_unique<GtkWindowOps>(shell.window);
}

// The path must begin with a slash: the origin has none at its end, and is_own_page expects one
// right after it. The view must already exist.
void load_page(Shell& shell, const std::string& path) {
    webkit_web_view_load_uri(shell.view, (std::string(page_origin) + path).c_str());
}

} // namespace hvn::gtk
