// The shell's own services that the page may call, behind the allow-list.
#include <fmt/format.h>

#include "bridge.hpp"
#include "shell/log.hpp"
#include "shell/policy.hpp"

namespace hvn::gtk {

namespace {

// GTK counts in logical pixels, and the page gets device pixels: 1075 by 768 at scale 2 is
// reported as 2150 by 1536.
json size_json(int w, int h, int scale) {
    json j = json::object();
    j["width"] = w * scale;
    j["height"] = h * scale;
    return j;
}

// A missing key and a value that is not a string both come back as an empty string, so a caller
// cannot tell them apart from text that is really empty.
std::string text_arg(const json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Any kind other than the two named here, the empty one of a missing argument included, shows as
// plain information.
GtkMessageType message_type(const std::string& kind) {
    if (kind == "error")
        return GTK_MESSAGE_ERROR;
    if (kind == "warning")
        return GTK_MESSAGE_WARNING;
    return GTK_MESSAGE_INFO;
}

// What the response handler of a message dialog needs once handle_shell has returned. It holds one
// reference to the reply and one to the context, which the handler releases; the bridge is held
// weakly, so an open dialog does not keep it alive.
struct DialogDone {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::weak_ptr<Bridge> bridge;
};

} // namespace

// Picks the branch by service, then by op. A branch sends one answer and returns; only the message
// dialog answers later, from its response handler. A new branch has to keep to one answer per
// call.
void Bridge::handle_shell(const std::string& service, const std::string& op, const json& args,
                          WebKitScriptMessageReply* reply, JSCContext* context) {
    // This check comes before any branch, so the code below deals only with allowed pairs, and
    // some branches rely on that for their last, unnamed case.
    if (shell_access(service, op) != ShellAccess::allowed) {
        answer_now(reply, context, false,
                   json(fmt::format("{}.{} is not allowed for this page", service, op)));
        return;
    }
    // Both helpers return nothing, so `return ok(...)` answers and leaves in one step. They
    // capture by reference and must not outlive this call, which is why the dialog branch carries
    // its own DialogDone.
    auto ok = [&](const json& v) { answer_now(reply, context, true, v); };
    auto fail = [&](std::string text) { answer_now(reply, context, false, json(std::move(text))); };
    const int scale = window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;

    if (service == "app") {
        if (op == "version")
            return ok(app_->config().version);
        if (op == "name")
            return ok(app_->config().product_name);
        if (op == "identifier")
            return ok(app_->config().identifier);
        if (op == "shellVersion")
            return ok(fmt::format("{}.{}.{}", webkit_get_major_version(),
                                  webkit_get_minor_version(), webkit_get_micro_version()));
        if (op == "supportsMultipleWindows")
            return ok(false);
        // An allowed op that has no value here gets null, not an error.
        return ok(nullptr);
    }
    // Listeners are kept as ids under the event's name. Whatever is neither listen nor unlisten is
    // treated as an emit, and a missing payload is sent as null.
    if (service == "event") {
        const std::string event = text_arg(args, "event");
        const auto id = args.value("id", std::int64_t{0});
        if (op == "listen") {
            listeners_[event].insert(id);
            return ok(id);
        }
        if (op == "unlisten") {
            listeners_[event].erase(id);
            return ok(nullptr);
        }
        // The page's own events come back to its own listeners.
        emit(event, args.contains("payload") ? args["payload"] : json(nullptr));
        return ok(nullptr);
    }
    // Without a window, every window op falls through to the refusal at the end.
    if (service == "window" && window_) {
        int w = 0, h = 0, x = 0, y = 0;
        if (op == "destroy") {
            // The answer has to go first: destroying the window takes the web view with it and
            // ends the main loop. It also raises no delete-event, so the page is not asked about
            // closing again.
            ok(nullptr);
            gtk_widget_destroy(GTK_WIDGET(window_));
            return;
        }
        if (op == "maximize" || op == "internalToggleMaximize") {
            if (op == "internalToggleMaximize" && gtk_window_is_maximized(window_))
                gtk_window_unmaximize(window_);
            else
                gtk_window_maximize(window_);
            return ok(nullptr);
        }
        if (op == "innerSize") {
            gtk_window_get_size(window_, &w, &h);
            return ok(size_json(w, h, scale));
        }
        if (op == "outerSize") {
            // The GdkWindow exists only once the widget is realized; before that the rectangle
            // stays zero and the answer is 0 by 0.
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
            GdkRectangle r{};
            if (gw)
                gdk_window_get_frame_extents(gw, &r);
            return ok(size_json(r.width, r.height, scale));
        }
        // Both positions give the same point, the one GTK reports for the window.
        if (op == "innerPosition" || op == "outerPosition") {
            gtk_window_get_position(window_, &x, &y);
            json j = json::object();
            j["x"] = x * scale;
            j["y"] = y * scale;
            return ok(j);
        }
        if (op == "scaleFactor")
            return ok(scale);
        // GTK returns null for a window without a title, and the page gets an empty string for it.
        if (op == "title")
            return ok(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
        if (op == "isMaximized")
            return ok(static_cast<bool>(gtk_window_is_maximized(window_)));
        if (op == "isFocused")
            return ok(static_cast<bool>(gtk_window_is_active(window_)));
        if (op == "isVisible")
            return ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))));
        // Fixed answers that do not ask the window.
        if (op == "isResizable" || op == "isDecorated" || op == "isClosable" ||
            op == "isMaximizable" || op == "isMinimizable" || op == "isEnabled")
            return ok(true);
        if (op == "isAlwaysOnTop" || op == "isFullscreen" || op == "isMinimized")
            return ok(false);
        if (op == "getAllWindows")
            return ok(json::array({"main"}));
        return fail(fmt::format("window.{} is not available in this shell", op));
    }
    if (service == "dialog" && op == "message") {
        // The text goes through "%s", so a percent sign in the page's message is shown and not
        // read as a format.
        GtkWidget* dialog =
            gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, message_type(text_arg(args, "kind")),
                                   GTK_BUTTONS_OK, "%s", text_arg(args, "message").c_str());
        const std::string title = text_arg(args, "title");
        gtk_window_set_title(GTK_WINDOW(dialog),
                             title.empty() ? app_->config().product_name.c_str() : title.c_str());
        // The dialog is answered after this function has returned, so the reply and the context
        // each need a reference of their own until then.
        webkit_script_message_reply_ref(reply);
        auto* done = new DialogDone{reply, JSC_CONTEXT(g_object_ref(context)), weak_from_this()};
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
                             auto* done = static_cast<DialogDone*>(data);
                             // If the bridge has gone, nothing is answered, but the references and
                             // the struct are still released below.
                             if (auto self = done->bridge.lock())
                                 self->answer_now(done->reply, done->context, true, json(nullptr));
                             webkit_script_message_reply_unref(done->reply);
                             g_object_unref(done->context);
                             delete done;
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         done);
        // Showing the dialog does not wait for the user, so the main loop and the web view keep
        // running while it is open.
        gtk_widget_show(dialog);
        return;
    }
    if (service == "opener" && op == "openUrl") {
        const std::string url = text_arg(args, "url");
        // The allow-list admits the operation; this checks the address itself, by the same rule
        // that links in the page go through.
        if (!page_may_open_url(url))
            return fail(fmt::format("Not allowed to open {}", url));
        if (auto s = app_->opener().open_url(url); !s)
            return fail(s.error());
        return ok(nullptr);
    }
    if (service == "log" && op == "log") {
        // A missing level counts as 3, and a number that maps to no level is logged as info.
        const auto level = log::level_from_number(args.value("level", std::int64_t{3}));
        const std::string location = text_arg(args, "location");
        log::write(level.value_or(log::Level::info),
                   location.empty() ? std::string("webview") : "webview::" + location,
                   text_arg(args, "message"));
        return ok(nullptr);
    }
    // Reached by services without a branch, by ops that the dialog, opener and log branches do not
    // name, and by window ops when there is no window.
    fail(fmt::format("{}.{} is not available in this shell", service, op));
}

} // namespace hvn::gtk
