/*
 * Writes timestamped lines to standard error for the view's creation, the page's first paint and
 * its first command call. A script injected into the page posts the paint through a message
 * handler of its own, while the first call is read by listening in on the bridge's messages.
 * Nothing is attached unless the build and the environment both ask for it.
 */
#include "startup_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "shell/build_config.hpp"

namespace hvn::gtk {

namespace {

// The first animation frame after the page's first render: the first time the page's root
// element gets content.
constexpr const char* observer_script = R"JS((() => {
  const post = () => window.webkit.messageHandlers.hvnStartupReport.postMessage("first-paint");
  const observer = new MutationObserver(() => {
    const root = document.getElementById("root");
    if (!root || !root.firstChild) return;
    observer.disconnect();
    requestAnimationFrame(post);
  });
  observer.observe(document, { childList: true, subtree: true });
})();)JS";

// Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
long long monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

void report(const char* event, const std::string& what = {}) {
    std::fprintf(stderr, "startup-report %s %lld %s\n", event, monotonic_ns(), what.c_str());
    std::fflush(stderr);
}

void on_first_paint(WebKitUserContentManager*, gpointer, gpointer) {
    report("first-paint");
}

// Runs before the bridge's handler and leaves the call to it. A call is one text of lines:
// "invoke", the command's name, its arguments.
gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
    // Shared by the whole process, so one call at most is reported, whichever manager it came
    // through.
    static bool seen = false;
    if (seen || !jsc_value_is_string(value))
        return FALSE;
    char* text = jsc_value_to_string(value);
    const std::string message(text);
    g_free(text);
    constexpr std::string_view kind = "invoke\n";
    if (message.starts_with(kind)) {
        seen = true;
        // For "invoke\nload\n{}" the name starts at 7 and `end` is 11, giving "load". Without a
        // second newline the count stays huge and substr stops at the text's end.
        const auto end = message.find('\n', kind.size());
        report("first-call", message.substr(kind.size(), end - kind.size()));
    }
    // FALSE lets the signal go on to the next handler, which answers the call.
    return FALSE;
}

} // namespace

void attach_startup_report(WebKitUserContentManager* manager) {
    if (!build::automation || std::getenv("HVN_STARTUP_REPORT") == nullptr)
        return;
    report("view-created");
    // Injected at document start, so the observer is in place before the page's own scripts add
    // content.
    WebKitUserScript* script =
        webkit_user_script_new(observer_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // Connected before the name is registered, so that no message can arrive unheard.
    g_signal_connect(manager, "script-message-received::hvnStartupReport",
                     G_CALLBACK(on_first_paint), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "hvnStartupReport");
    g_signal_connect(manager, "script-message-with-reply-received::hvn", G_CALLBACK(on_call),
                     nullptr);
}

} // namespace hvn::gtk
