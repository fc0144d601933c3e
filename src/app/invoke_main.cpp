// hvn-invoke: the headless driver. One JSON request per line on standard input,
//   {"id": ..., "cmd": "name", "args": {...}}
// each dispatched at once; one JSON answer per line on standard output,
//   {"id": ..., "ok": value} or {"id": ..., "err": value}
// An argument given as the string "$channel" becomes a fresh channel of that call, whose messages
// print as {"id": ..., "channel": "argName", "message": value}; pushed events print as
// {"event": "name", "payload": value}. At the end of input it waits for every answer.
// `hvn-invoke --commands` prints the table of commands instead (describe_commands) and exits.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/lib.hpp"
#include "shell/build_config.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/paths.hpp"

namespace {

using hvn::json;

// Answers come from the input loop and from worker threads, so one lock covers the text, the
// newline and the flush. Two lines never mix, and a reader at the other end of a pipe gets each
// one at once.
class Printer {
public:
    void line(const json& j) {
        std::lock_guard lock(mutex_);
        // With the replace handler, bytes that aren't valid UTF-8 print as U+FFFD. The default
        // handler would throw and the answer would be lost.
        const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

Printer printer;

// Ties the loop's own call numbers to the ids the requests came with. An entry lives in ids_ from
// expect until its answer has been printed, which is what lets wait_all use an empty map as the
// sign that nothing is outstanding.
class LineTransport : public hvn::Transport {
public:
    // Has to run before the call is dispatched: a main-thread command answers inside the
    // dispatcher, and without an entry its answer would carry a null id.
    void expect(std::uint64_t id, json request_id) {
        std::lock_guard lock(mutex_);
        ids_[id] = std::move(request_id);
    }
    void resolve(std::uint64_t id, json value) override { answer(id, "ok", std::move(value)); }
    void reject(std::uint64_t id, json error) override { answer(id, "err", std::move(error)); }
    void channel_message(std::uint64_t id, std::uint64_t, const std::string& arg,
                         json message) override {
        json out = json::object();
        out["id"] = request_id(id);
        out["channel"] = arg;
        out["message"] = std::move(message);
        printer.line(out);
    }
    void wait_all() {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first wait, so an empty map returns at once, and
        // again after each wake-up.
        cv_.wait(lock, [&] { return ids_.empty(); });
    }

private:
    // Takes mutex_ itself, so a caller must not hold it already. It returns a copy, and null for a
    // call that is unknown or already answered.
    json request_id(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = ids_.find(id);
        return it == ids_.end() ? json(nullptr) : it->second;
    }
    // Looks up the id, prints, and only then erases the entry. If the entry went first, wait_all
    // could return and main could end the process before the line was out. The lock is released
    // while printing, so slow output doesn't hold up expect or other lookups.
    void answer(std::uint64_t id, const char* key, json value) {
        json out = json::object();
        {
            std::lock_guard lock(mutex_);
            auto it = ids_.find(id);
            out["id"] = it == ids_.end() ? json(nullptr) : it->second;
        }
        out[key] = std::move(value);
        printer.line(out);
        std::lock_guard lock(mutex_);
        ids_.erase(id);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::uint64_t, json> ids_;
};

class PrintedEvents : public hvn::EventSink {
public:
    void emit(const std::string& event, json payload) override {
        json out = json::object();
        out["event"] = event;
        out["payload"] = std::move(payload);
        printer.line(out);
    }
};

// No display here: the save dialog and the opener print what they were asked. The dialog answers
// with the path in HVN_INVOKE_SAVE_PATH, or as closed when it is not set.
class PrintedDialogs : public hvn::Dialogs {
public:
    hvn::Result<std::optional<std::string>> save(const hvn::SaveDialogRequest& r) override {
        json out = json::object();
        out["dialog"] = "save";
        out["defaultName"] = r.default_name;
        out["filterName"] = r.filter_name;
        out["extensions"] = r.extensions;
        printer.line(out);
        // A variable that is set but empty counts as not set, so the dialog then answers as
        // closed.
        if (const char* p = std::getenv("HVN_INVOKE_SAVE_PATH"); p && *p)
            return std::optional<std::string>(p);
        return std::optional<std::string>{};
    }
    void message(const std::string& title, const std::string& text,
                 const std::string& kind) override {
        json out = json::object();
        out["dialog"] = "message";
        out["title"] = title;
        out["message"] = text;
        out["kind"] = kind;
        printer.line(out);
    }
};

class PrintedOpener : public hvn::Opener {
public:
    hvn::Status open_path(const std::filesystem::path& path) override {
        json out = json::object();
        out["open"] = path.string();
        printer.line(out);
        return {};
    }
    hvn::Status open_url(const std::string& url) override {
        json out = json::object();
        out["open"] = url;
        printer.line(out);
        return {};
    }
};

// Walks arrays and object values to any depth and rewrites matches in place; a string that merely
// contains "$channel" stays as it is. The counter belongs to the caller and runs on across
// requests, so no two channels of one run share a number: two matches in the first request get 1
// and 2, the next request starts at 3.
void replace_channels(json& v, std::uint64_t& next) {
    if (v.is_string() && v.get<std::string>() == "$channel") {
        v = std::string(hvn::channel_prefix) + std::to_string(next++);
    } else if (v.is_object() || v.is_array()) {
        for (auto& item : v)
            replace_channels(item, next);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Handled before any application, log or state exists, so printing the table has no side
    // effects on disk from start-up.
    if (argc == 2 && std::string_view(argv[1]) == "--commands") {
        std::puts(hvn::describe_commands(hvn::command_table()).dump().c_str());
        return 0;
    }
    hvn::AppConfig config;
    config.product_name = hvn::build::product_name;
    config.version = hvn::build::version;
    config.identifier = hvn::build::identifier;
    config.server_base = hvn::build::server_base;
    config.updater_pubkey = hvn::build::updater_pubkey;
    config.website_origin = hvn::build::website_origin;
    config.configurator_origin = hvn::build::configurator_origin;

    auto paths = std::make_shared<hvn::XdgPaths>(config.identifier);
    if (auto dir = paths->app_log_dir()) {
        // A log that can't be opened doesn't stop the driver. The notice goes to standard error
        // because standard output carries JSON lines only.
        if (auto s = hvn::log::configure({false, *dir / (config.product_name + ".log")}); !s)
            std::fprintf(stderr, "hvn-invoke: %s\n", s.error().c_str());
    }

    hvn::Services services;
    services.paths = paths;
    services.dialogs = std::make_shared<PrintedDialogs>();
    services.opener = std::make_shared<PrintedOpener>();
    services.events = std::make_shared<PrintedEvents>();
    hvn::App app(config, services);
    // States go in before setup_app, so the start-up steps find them in place.
    hvn::register_states(app);
    hvn::setup_app(app);

    auto transport = std::make_shared<LineTransport>();
    // Calls get numbers of their own because the "id" of a request is free-form: two requests with
    // the same id, or with none, are still tracked apart.
    std::uint64_t next_call = 1;
    std::uint64_t next_channel = 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines, also those holding just a carriage return, get no answer and use up no call
        // number.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto read = hvn::read_json_noting(line);
        json* request = read ? &read->value : nullptr;
        const std::uint64_t call_id = next_call++;
        json id = request && request->is_object() && request->contains("id") ? (*request)["id"]
                                                                             : json(nullptr);
        // Done for malformed requests too, so the rejection below can still echo an id if one was
        // readable.
        transport->expect(call_id, id);
        // The object test must come before the lookup, since indexing an array or a number by key
        // throws. On an object without "cmd" the lookup inserts null, which then fails the string
        // test.
        if (!request || !request->is_object() || !(*request)["cmd"].is_string()) {
            std::string text = "hvn-invoke: a request is one JSON object with \"cmd\" and \"args\"";
            if (!read)
                text += " (" + read.error() + ")";
            transport->reject(call_id, json(std::move(text)));
            continue;
        }
        const std::string cmd = (*request)["cmd"].get<std::string>();
        json args = json::object();
        if (auto it = request->find("args"); it != request->end())
            args = std::move(*it);
        replace_channels(args, next_channel);
        hvn::DuplicateKeys arg_dups;
        // Duplicate keys are noted by their path in the whole request, while the command sees just
        // its arguments. Dropping the five characters of "/args" makes "/args/filter" into
        // "/filter" and "/args" into the empty path. Testing for the slash keeps out a sibling
        // such as "/argsX".
        for (auto& [path, key] : read->duplicates)
            if (path == "/args" || path.starts_with("/args/"))
                arg_dups[path.substr(5)] = key;
        hvn::Call call{cmd, std::move(args), std::move(arg_dups), hvn::Reply(transport, call_id)};
        // The rejection also clears the entry made by expect, which wait_all would otherwise go on
        // waiting for.
        if (!hvn::command_dispatcher(app, std::move(call)))
            transport->reject(call_id, json(hvn::not_found_text(cmd)));
    }
    transport->wait_all();
    hvn::log::flush();
    std::fflush(stdout);
    // Ends the process without running destructors or flushing streams, hence the two explicit
    // flushes before it. They come after wait_all so that late answers and their log lines are
    // included.
    std::_Exit(0);
}
