/*
 * Decides what the page may reach: which origins it may connect to, which shell operations it may
 * call and which URLs it may have opened. The answers depend only on the arguments and on fixed
 * lists, so there is no state and no order of calls. What is not listed is refused.
 */
#include "policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace hvn {

// The two configured origins widen connect-src only; scripts stay limited to the page's own
// origin. An empty origin is left out. The texts are inserted as they are, so each must be a plain
// origin: a semicolon in one would begin a new directive.
std::string content_security_policy(const AppConfig& config) {
    std::string connect = "'self' ipc:";
    if (!config.website_origin.empty())
        connect += " " + config.website_origin;
    if (!config.configurator_origin.empty())
        connect += " " + config.configurator_origin;
    connect += " http://127.0.0.1:* http://localhost:* ws://localhost:*";
    return "base-uri 'self'; connect-src " + connect +
           "; default-src 'self'; font-src 'self' data:; form-action 'none'; frame-ancestors "
           "'none'; img-src 'self' data: blob:; object-src 'none'; script-src 'self'; style-src "
           "'self' 'unsafe-inline'";
}

namespace {
using Op = std::pair<std::string_view, std::string_view>;
// The operations the page may call; everything else is refused.
constexpr std::array allowed_ops = {
    Op{"app", "version"},
    Op{"app", "name"},
    Op{"app", "identifier"},
    Op{"app", "shellVersion"},
    Op{"app", "bundleType"},
    Op{"app", "supportsMultipleWindows"},
    Op{"app", "registerListener"},
    Op{"app", "removeListener"},
    Op{"event", "listen"},
    Op{"event", "unlisten"},
    Op{"event", "emit"},
    Op{"event", "emitTo"},
    Op{"window", "destroy"},
    Op{"window", "maximize"},
    Op{"window", "getAllWindows"},
    Op{"window", "scaleFactor"},
    Op{"window", "innerPosition"},
    Op{"window", "outerPosition"},
    Op{"window", "innerSize"},
    Op{"window", "outerSize"},
    Op{"window", "isAlwaysOnTop"},
    Op{"window", "isClosable"},
    Op{"window", "isDecorated"},
    Op{"window", "isEnabled"},
    Op{"window", "isFocused"},
    Op{"window", "isFullscreen"},
    Op{"window", "isMaximizable"},
    Op{"window", "isMaximized"},
    Op{"window", "isMinimizable"},
    Op{"window", "isMinimized"},
    Op{"window", "isResizable"},
    Op{"window", "isVisible"},
    Op{"window", "currentMonitor"},
    Op{"window", "primaryMonitor"},
    Op{"window", "availableMonitors"},
    Op{"window", "monitorFromPoint"},
    Op{"window", "cursorPosition"},
    Op{"window", "title"},
    Op{"window", "theme"},
    Op{"window", "activityName"},
    Op{"window", "sceneIdentifier"},
    Op{"window", "internalToggleMaximize"},
    Op{"webview", "getAllWebviews"},
    Op{"webview", "webviewPosition"},
    Op{"webview", "webviewSize"},
    Op{"webview", "internalToggleDevtools"},
    Op{"dialog", "message"},
    Op{"dialog", "open"},
    Op{"dialog", "save"},
    Op{"opener", "openUrl"},
    Op{"opener", "revealItemInDir"},
    Op{"log", "log"},
    Op{"path", "resolveDirectory"},
    Op{"path", "resolve"},
    Op{"path", "normalize"},
    Op{"path", "join"},
    Op{"path", "dirname"},
    Op{"path", "extname"},
    Op{"path", "basename"},
    Op{"path", "isAbsolute"},
};
} // namespace

// Both names must match exactly, case included: ("window", "title") is allowed, ("window",
// "Title") is not.
ShellAccess shell_access(std::string_view service, std::string_view op) {
    const bool ok = std::any_of(allowed_ops.begin(), allowed_ops.end(),
                                [&](const Op& o) { return o.first == service && o.second == op; });
    return ok ? ShellAccess::allowed : ShellAccess::refused;
}

// The limit is 63,963,136 bytes, which divides to exactly 61. The division drops any remainder, so
// a limit that is not a whole number of megabytes would be shown too low.
std::string call_too_large_text() {
    return fmt::format("The request is larger than the app accepts (at most {} MB)",
                       max_call_text_bytes / 1'048'576);
}

bool page_may_open_url(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (url.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

} // namespace hvn
