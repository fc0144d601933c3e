#pragma once
// The bridge between the page and the back end inside the web view: calls come in through the
// script-message handler "hvn" with a reply; answers, channel messages and events go out on the
// main thread strictly in the order the back end produced them.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/call.hpp"

namespace hvn::gtk {

class Bridge : public Transport, public EventSink, public std::enable_shared_from_this<Bridge> {
public:
    Bridge(App*& app, GtkWindow* window);
    ~Bridge() override;
    void attach(WebKitWebView* view); // registers the message handler on the view's manager

    void resolve(std::uint64_t call_id, json value) override;
    void reject(std::uint64_t call_id, json error) override;
    void channel_message(std::uint64_t call_id, std::uint64_t channel_id,
                         const std::string& arg_name, json message) override;
    void emit(const std::string& event, json payload) override;

    // The window's close request: answers true when the page takes it (it has a listener).
    bool offer_close_request();

private:
    struct Item {
        enum Kind { answer, channel, event } kind;
        std::uint64_t id = 0;
        bool ok = true;
        std::string name;
        json value;
    };
    struct PendingReply {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_text(std::string_view text, WebKitScriptMessageReply* reply, JSCContext* context);
    void handle_shell(const std::string& service, const std::string& op, const json& args,
                      WebKitScriptMessageReply* reply, JSCContext* context);
    void enqueue(Item item);
    void take_inbox();
    void pump();
    static void delivered(GObject* source, GAsyncResult* result, gpointer self);
    void answer_now(WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                    const json& value);

    App*& app_;
    GtkWindow* window_;
    WebKitWebView* view_ = nullptr;
    std::uint64_t next_call_ = 1;
    std::map<std::uint64_t, PendingReply> pending_;
    std::deque<Item> queue_;
    bool in_flight_ = false;
    // Items from any thread in the order they were given; the main thread moves them to queue_.
    std::mutex inbox_mutex_;
    std::deque<Item> inbox_;
    bool inbox_posted_ = false;
    std::map<std::string, std::set<std::int64_t>> listeners_;
};

} // namespace hvn::gtk
