/*
 * Carries calls from the page in the web view to the application and brings answers, channel
 * messages and events back. An incoming text is split into lines and parsed; an "invoke" call is
 * stored under a number in `pending_` and dispatched, while a "shell" call is handled directly
 * with its reply. What goes out passes from `inbox_`, which threads share under a mutex, to
 * `queue_`, which the main thread empties in order. Only one page call runs at a time, and its
 * completion resumes the queue, so an answer waits until the messages before it are delivered.
 */
#include "bridge.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "main_loop.hpp"
#include "shell/command.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/policy.hpp"

namespace hvn::gtk {

namespace {

// WebKit runs this as the body of an async function and waits for a returned promise, so
// `delivered` runs only once the page has finished with the batch. The name `batch` must match the
// key that `pump` puts in the arguments.
constexpr const char* deliver_body = "return window.__HVN_INTERNAL__.deliver(batch);";

// A call as the page's side of the bridge sends it: one text of lines, "invoke", the command's
// name and the arguments' JSON, or "shell", the service, the operation and the arguments' JSON.
// A text is handed over as it is, where an object would be taken apart in the page and built
// again here, property by property.
struct PageMessage {
    // All four are views into the page's text, valid only while `handle_message` holds its bytes.
    std::string_view kind;
    std::string_view name;
    // Empty for every kind but "shell".
    std::string_view op;
    std::string_view args;
};

// The text up to the next line feed, taken off `rest`; none when there is no line feed.
std::optional<std::string_view> take_line(std::string_view& rest) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
}

// Only the leading lines are cut off, so the arguments may themselves contain line feeds.
// "invoke\nload\n{}" gives kind "invoke", name "load" and args "{}"; without the second line feed
// there is no message at all.
std::optional<PageMessage> read_page_message(std::string_view text) {
    PageMessage m;
    auto kind = take_line(text);
    if (!kind)
        return std::nullopt;
    m.kind = *kind;
    auto name = take_line(text);
    if (!name)
        return std::nullopt;
    m.name = *name;
    if (m.kind == "shell") {
        auto op = take_line(text);
        if (!op)
            return std::nullopt;
        m.op = *op;
    }
    m.args = text;
    return m;
}

bool from_own_page(WebKitWebView* view) {
    static const std::string origin = std::string(page_origin) + "/";
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

} // namespace

// `app_` refers to the caller's own pointer, so a later change of it is seen here; it may be null,
// which is tested at each call.
Bridge::Bridge(App*& app, GtkWindow* window) : app_(app), window_(window) {}

// Calls still unanswered hold one reference each to their reply and context, released here.
Bridge::~Bridge() {
    for (auto& [id, p] : pending_) {
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.context);
    }
}

void Bridge::attach(WebKitWebView* view) {
    view_ = view;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(manager, "script-message-with-reply-received::hvn", G_CALLBACK(on_message),
                     this);
    // The signal is connected before the handler is registered, so no message can arrive without a
    // receiver.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "hvn", nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<Bridge*>(self)->handle_message(value, reply);
    return TRUE;
}

void Bridge::answer_now(WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                        const json& value) {
    std::string text = ok ? R"({"ok":)" : R"({"err":)";
    // Invalid UTF-8 is replaced, where the default would throw. With `ok` true and the value 5 the
    // page gets {"ok":5}.
    text += value.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '}';
    // The bytes only point into `text`, which must live until the string value has been made from
    // them.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* v = jsc_value_new_string_from_bytes(context, bytes); // a copy
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

void Bridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    if (!from_own_page(view_) || !jsc_value_is_string(value)) {
        answer_now(reply, context, false, json("This page may not call the application"));
        return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string_view text(data ? data : "", data ? size : 0);
    handle_text(text, reply, context);
    g_bytes_unref(bytes);
}

void Bridge::handle_text(std::string_view text, WebKitScriptMessageReply* reply,
                         JSCContext* context) {
    const auto message = read_page_message(text);
    if (!message || (message->kind != "invoke" && message->kind != "shell")) {
        answer_now(reply, context, false, json("Unknown message"));
        return;
    }
    const std::string_view args_text = message->args;
    // Measured before parsing, so an oversized text costs no parse.
    if (args_text.size() > max_call_text_bytes) {
        answer_now(reply, context, false, json(call_too_large_text()));
        return;
    }
    std::optional<json> args;
    DuplicateKeys duplicates;
    if (args_text.empty() || args_text == "{}") {
        args = json::object(); // most calls: no reader needed
    } else {
        // The page's text goes through the reader of outside JSON like every other input:
        // nesting too deep for later steps is refused here, and repeated keys are noted for the
        // records.
        auto read = read_json_noting(args_text);
        // Any other parse error leaves `args` unset: a command is still dispatched, without
        // arguments, and a shell call gets an empty object.
        if (!read && read.error() == recursion_limit_text) {
            answer_now(reply, context, false, json(read.error()));
            return;
        }
        if (read) {
            args = std::move(read->value);
            duplicates = std::move(read->duplicates);
        }
    }
    if (message->kind == "invoke") {
        const std::string cmd(message->name);
        const std::uint64_t id = next_call_++;
        // The answer may come long after the signal handler returns, so the reply and its context
        // are kept by references of our own. The entry must exist before the dispatch, because a
        // command that answers at once on the main thread reaches `pump` before `dispatch_command`
        // returns.
        webkit_script_message_reply_ref(reply);
        pending_[id] = PendingReply{reply, JSC_CONTEXT(g_object_ref(context))};
        Call call{cmd, std::move(args), std::move(duplicates), Reply(shared_from_this(), id)};
        if (!app_ || !app_->commands() ||
            !dispatch_command(*app_, *app_->commands(), std::move(call))) {
            // Nobody took the call, so it is answered here and both references are given back.
            pending_.erase(id);
            answer_now(reply, context, false, json(not_found_text(cmd)));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
        return;
    }
    // An exception must not travel up through the C frames of the signal emission.
    try {
        handle_shell(std::string(message->name), std::string(message->op),
                     args && args->is_object() ? *args : json::object(), reply, context);
    } catch (const std::exception& e) {
        answer_now(reply, context, false, json(std::string("Bad shell call: ") + e.what()));
    }
}

void Bridge::resolve(std::uint64_t call_id, json value) {
    enqueue(Item{Item::answer, call_id, true, {}, std::move(value)});
}

void Bridge::reject(std::uint64_t call_id, json error) {
    enqueue(Item{Item::answer, call_id, false, {}, std::move(error)});
}

void Bridge::channel_message(std::uint64_t, std::uint64_t channel_id, const std::string&,
                             json message) {
    // For a channel item `id` holds the channel's number, not the call's.
    enqueue(Item{Item::channel, channel_id, true, {}, std::move(message)});
}

void Bridge::emit(const std::string& event, json payload) {
    enqueue(Item{Item::event, 0, true, event, std::move(payload)});
}

void Bridge::enqueue(Item item) {
    // Every item passes through one inbox, so an answer given on the main thread cannot overtake
    // a channel message or event that a worker gave before it.
    bool post = false;
    {
        std::lock_guard lock(inbox_mutex_);
        inbox_.push_back(std::move(item));
        // One posted task empties the whole inbox, so further items from workers post none until
        // it has been taken.
        if (!on_main_thread() && !inbox_posted_)
            post = inbox_posted_ = true;
    }
    if (on_main_thread()) {
        take_inbox();
        pump();
        return;
    }
    if (post) {
        // The task may run after the bridge is gone; it then does nothing.
        std::weak_ptr<Bridge> weak = weak_from_this();
        dispatch([weak] {
            if (auto self = weak.lock()) {
                self->take_inbox();
                self->pump();
            }
        });
    }
}

void Bridge::take_inbox() {
    std::lock_guard lock(inbox_mutex_);
    // Reset under the same lock as the move, so an item added afterwards posts a new task.
    inbox_posted_ = false;
    for (auto& item : inbox_)
        queue_.push_back(std::move(item));
    inbox_.clear();
}

// Runs on the main thread only. With event A, channel message B, answer C and event D queued, A
// and B go in one page call; when it completes, C is answered and D starts the next call.
void Bridge::pump() {
    while (!in_flight_ && !queue_.empty()) {
        Item& front = queue_.front();
        if (front.kind == Item::answer) {
            auto it = pending_.find(front.id);
            // An answer whose call is no longer pending, such as a second one, is dropped.
            if (it != pending_.end()) {
                answer_now(it->second.reply, it->second.context, front.ok, front.value);
                webkit_script_message_reply_unref(it->second.reply);
                g_object_unref(it->second.context);
                pending_.erase(it);
            }
            queue_.pop_front();
            continue;
        }
        // Every channel message and event up to the next answer goes in one page call.
        json batch = json::array();
        while (!queue_.empty() && queue_.front().kind != Item::answer) {
            Item& i = queue_.front();
            json entry = json::object();
            if (i.kind == Item::channel) {
                entry["t"] = "c";
                entry["c"] = i.id;
                entry["m"] = std::move(i.value);
            } else if (listeners_.count(i.name) && !listeners_[i.name].empty()) {
                entry["t"] = "e";
                entry["e"] = i.name;
                entry["p"] = std::move(i.value);
            }
            // An event without listeners at this moment leaves the entry empty and is dropped.
            if (!entry.empty())
                batch.push_back(std::move(entry));
            queue_.pop_front();
        }
        if (batch.empty() || !view_)
            continue;
        const std::string text = batch.dump(-1, ' ', false, json::error_handler_t::replace);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(text.c_str()));
        in_flight_ = true;
        // The page call may outlast the bridge, so it carries a weak pointer, which `delivered`
        // deletes.
        auto* token = new std::weak_ptr<Bridge>(weak_from_this());
        webkit_web_view_call_async_javascript_function(view_, deliver_body, -1,
                                                       g_variant_builder_end(&builder), nullptr,
                                                       nullptr, nullptr, delivered, token);
    }
}

void Bridge::delivered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* token = static_cast<std::weak_ptr<Bridge>*>(data);
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                        result, &error);
    if (v)
        g_object_unref(v);
    if (error) {
        HVN_LOG_WARN("hvn_shell::bridge", "Could not deliver to the page: {}", error->message);
        g_error_free(error);
    }
    if (auto self = token->lock()) {
        // Cleared after a failure too, or the queue would stop for good; the failed batch is not
        // sent again.
        self->in_flight_ = false;
        self->pump();
    }
    delete token;
}

// True means only that the event was queued for a listener. `listeners_` has no lock, so this
// belongs on the main thread, like `pump`.
bool Bridge::offer_close_request() {
    auto it = listeners_.find("window://close-requested");
    if (it == listeners_.end() || it->second.empty())
        return false;
    emit("window://close-requested", json(nullptr));
    return true;
}

} // namespace hvn::gtk
