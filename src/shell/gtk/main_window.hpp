#pragma once
// Window `main` with its web view, the page's scheme, the navigation rules and the bridge.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bridge.hpp"
#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "window_ops.hpp"

namespace hvn::gtk {

struct Shell {
    AppConfig config;
    AssetTable assets{nullptr, 0};
    App* app = nullptr; // set once the application exists; calls before that are refused
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<Bridge> bridge;
    std::unique_ptr<GtkWindowOps> window_ops;
    std::string csp;
    bool automation = false;
    // Where the web view keeps the page's storage; empty: the web view's own choice (tests).
    std::filesystem::path webview_data;
    std::filesystem::path webview_cache;
};

// Creates the window, its web view and the bridge (on the main thread, after gtk_init).
void create_window(Shell& shell);
void load_page(Shell& shell, const std::string& path = "/");

} // namespace hvn::gtk
