/*
 * Wraps command bodies into handlers, keeps them in a table and routes a call to its handler by
 * name. A main entry runs inside the dispatch and a task entry on a runtime worker; a handler made
 * by answering_blocking hands its work on to the blocking pool. Task closures and lookups keep raw
 * pointers to entries, so the table must be filled before dispatching starts and must outlive the
 * tasks.
 */
#include "command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "blocking.hpp"
#include "runtime.hpp"

namespace hvn {

Handler answering(std::function<Answer(App&, const Call&)> body) {
    return [body = std::move(body)](App& app, Call& call) {
        Answer a = body(app, call);
        if (a)
            call.reply.ok(std::move(*a));
        else
            call.reply.fail(std::move(a).error());
    };
}

Handler answering_blocking(WorkBody body) {
    return [body = std::move(body)](App& app, Call& call) {
        auto work = body(app, call);
        if (!work) {
            call.reply.fail(std::move(work).error());
            return;
        }
        // The call is moved out here, so the work must not refer to the `call` that the body was
        // given: it has to hold its own copies of the arguments.
        answer_from_blocking_pool(app.runtime(), std::make_shared<Call>(std::move(call)),
                                  std::move(*work));
    };
}

WorkBody without_arguments(std::function<Answer(App&)> body) {
    return [body = std::move(body)](App& app, const Call&) -> Result<Work, json> {
        // Each work carries its own copy of `body`, but `app` only by reference, so the App must
        // outlive queued work.
        return Work([&app, body] { return body(app); });
    };
}

void CommandTable::add(CommandEntry entry) {
    const std::size_t n = entry.name.size();
    // Bucket n holds the names of n characters, so a 4-character name needs five buckets, 0 to 4.
    if (by_length_.size() <= n)
        by_length_.resize(n + 1);
    for (const auto& existing : by_length_[n])
        if (existing.name == entry.name)
            std::abort(); // a command registered twice is a programming error
    by_length_[n].push_back(std::move(entry));
    ++count_;
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    // The name is longer than any registered one, or the table is still empty and has no buckets.
    if (name.size() >= by_length_.size())
        return nullptr;
    for (const auto& entry : by_length_[name.size()])
        if (entry.name == name)
            return &entry;
    return nullptr;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& bucket : by_length_)
        for (const auto& entry : bucket)
            out.push_back(entry.name);
    // The buckets yield names by length: without the sort, `zip` would come before `about`.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<const CommandEntry*> CommandTable::entries() const {
    std::vector<const CommandEntry*> out;
    for (const auto& bucket : by_length_)
        for (const auto& entry : bucket)
            out.push_back(&entry);
    std::sort(out.begin(), out.end(),
              [](const CommandEntry* a, const CommandEntry* b) { return a->name < b->name; });
    return out;
}

json describe_commands(const CommandTable& table) {
    json out = json::array();
    for (const CommandEntry* entry : table.entries()) {
        json arguments = json::array();
        for (const ArgSpec& spec : entry->arguments)
            arguments.push_back(
                {{"key", spec.key}, {"kind", spec.kind}, {"optional", spec.optional}});
        out.push_back({{"name", entry->name},
                       {"form", entry->form == Form::task ? "task" : "main"},
                       {"arguments", std::move(arguments)}});
    }
    return out;
}

std::string not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

json missing_state(std::string_view field, std::string_view command) {
    return json(fmt::format("state not managed for field `{}` on command `{}`. You must call "
                            "`.manage()` before using this command",
                            field, command));
}

bool dispatch_command(App& app, const CommandTable& table, Call call) {
    const CommandEntry* entry = table.find(call.cmd);
    if (!entry) {
        // Without this the reply's destructor would reject the call on return, and the caller's
        // own answer would come second.
        call.reply.disarm();
        return false;
    }
    if (entry->form == Form::main) {
        entry->handler(app, call);
        return true;
    }
    // A Call cannot be copied because of its Reply; sharing it lets the closure be copied and
    // keeps the call alive until the handler, or work it passed the call to, is done.
    auto shared = std::make_shared<Call>(std::move(call));
    app.runtime().spawn([&app, entry, shared] { entry->handler(app, *shared); });
    return true;
}

} // namespace hvn
