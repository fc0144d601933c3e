#include "bridge.hpp"

#include <fmt/format.h>

#include <cstring>

#include "main_loop.hpp"
#include "shell/command.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/policy.hpp"

namespace hvn::gtk {

namespace {

constexpr const char* deliver_body = "return window.__HVN_INTERNAL__.deliver(batch);";

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s ? s : "";
        g_free(s);
    }
    if (v)
        g_object_unref(v);
    return out;
}

bool from_own_page(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    const std::string origin = std::string(page_origin) + "/";
    return uri && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

} // namespace

Bridge::Bridge(App*& app, GtkWindow* window) : app_(app), window_(window) {}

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
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "hvn", nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<Bridge*>(self)->handle_message(value, reply);
    return TRUE;
}

void Bridge::answer_now(WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                        const json& value) {
    json wrapper = json::object();
    wrapper[ok ? "ok" : "err"] = value;
    const std::string text = wrapper.dump(-1, ' ', false, json::error_handler_t::replace);
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

void Bridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    if (!from_own_page(view_) || !jsc_value_is_object(value)) {
        answer_now(reply, context, false, json("This page may not call the application"));
        return;
    }
    const std::string kind = string_property(value, "kind");
    const std::string args_text = string_property(value, "args");
    if (args_text.size() > max_call_text_bytes) {
        answer_now(reply, context, false, json(call_too_large_text()));
        return;
    }
    // The page's text goes through the reader of outside JSON like every other input: nesting
    // too deep for later steps is refused here, and repeated keys are noted for the records.
    auto read = read_json_noting(args_text.empty() ? "{}" : args_text);
    if (!read && read.error() == recursion_limit_text) {
        answer_now(reply, context, false, json(read.error()));
        return;
    }
    std::optional<json> args;
    DuplicateKeys duplicates;
    if (read) {
        args = std::move(read->value);
        duplicates = std::move(read->duplicates);
    }
    if (kind == "invoke") {
        const std::string cmd = string_property(value, "cmd");
        const std::uint64_t id = next_call_++;
        webkit_script_message_reply_ref(reply);
        pending_[id] = PendingReply{reply, JSC_CONTEXT(g_object_ref(context))};
        Call call{cmd, std::move(args), std::move(duplicates), Reply(shared_from_this(), id)};
        if (!app_ || !app_->commands() ||
            !dispatch_command(*app_, *app_->commands(), std::move(call))) {
            pending_.erase(id);
            answer_now(reply, context, false, json(not_found_text(cmd)));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
        return;
    }
    if (kind == "shell") {
        try {
            handle_shell(string_property(value, "service"), string_property(value, "op"),
                         args && args->is_object() ? *args : json::object(), reply, context);
        } catch (const std::exception& e) {
            answer_now(reply, context, false, json(std::string("Bad shell call: ") + e.what()));
        }
        return;
    }
    answer_now(reply, context, false, json("Unknown message"));
}

void Bridge::resolve(std::uint64_t call_id, json value) {
    enqueue(Item{Item::answer, call_id, true, {}, std::move(value)});
}

void Bridge::reject(std::uint64_t call_id, json error) {
    enqueue(Item{Item::answer, call_id, false, {}, std::move(error)});
}

void Bridge::channel_message(std::uint64_t, std::uint64_t channel_id, const std::string&,
                             json message) {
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
        if (!on_main_thread() && !inbox_posted_)
            post = inbox_posted_ = true;
    }
    if (on_main_thread()) {
        take_inbox();
        pump();
        return;
    }
    if (post) {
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
    inbox_posted_ = false;
    for (auto& item : inbox_)
        queue_.push_back(std::move(item));
    inbox_.clear();
}

void Bridge::pump() {
    while (!in_flight_ && !queue_.empty()) {
        Item& front = queue_.front();
        if (front.kind == Item::answer) {
            auto it = pending_.find(front.id);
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
        self->in_flight_ = false;
        self->pump();
    }
    delete token;
}

bool Bridge::offer_close_request() {
    auto it = listeners_.find("window://close-requested");
    if (it == listeners_.end() || it->second.empty())
        return false;
    emit("window://close-requested", json(nullptr));
    return true;
}

} // namespace hvn::gtk
