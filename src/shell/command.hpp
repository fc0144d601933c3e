#pragma once
// The command mechanism every module registers its commands with: the form a body runs in, the
// table of commands by name, and the dispatch of one call through a table.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.hpp"
#include "args.hpp"
#include "call.hpp"

namespace hvn {

enum class Form { task, main };

// A command body answers through `call.reply`. Main-thread bodies run inside the dispatch;
// task bodies run on a worker of the runtime.
using Handler = std::function<void(App&, Call&)>;

struct CommandEntry {
    std::string name;
    Form form;
    Handler handler;
    // The page arguments, in the order the body reads them (arg_specs of its argument record);
    // empty for a command without any.
    std::vector<ArgSpec> arguments = {};
};

// Outcome of a command body: the JSON answer, or the error value the page's call rejects with.
using Answer = Result<json, json>;
Handler answering(std::function<Answer(App&, const Call&)> body);
// The waiting part of a task command (a dialog, a child process, the network), made once its
// arguments are read: it runs on the blocking pool and answers from there (blocking.hpp).
using Work = std::function<Answer()>;
// A task command whose work waits: the body reads and checks the arguments on the task, so a
// refusal answers at once instead of queueing behind other waiting work, and gives the work.
using WorkBody = std::function<Result<Work, json>(App&, const Call&)>;
Handler answering_blocking(WorkBody body);
// For a command without page arguments: all of `body` is the waiting work.
WorkBody without_arguments(std::function<Answer(App&)> body);

class CommandTable {
public:
    void add(CommandEntry entry);
    // Exact, case-sensitive match; the length is tested first.
    const CommandEntry* find(std::string_view name) const;
    std::size_t size() const { return count_; }
    std::vector<std::string> names() const;
    // Every entry, in name order.
    std::vector<const CommandEntry*> entries() const;

private:
    std::vector<std::vector<CommandEntry>> by_length_;
    std::size_t count_ = 0;
};

// Every command of the table as JSON, in name order: {"name", "form" ("task" or "main"),
// "arguments": [{"key", "kind", "optional"}]}, for the page's check of its own table of commands.
json describe_commands(const CommandTable& table);

// The answer of a command whose managed state was never registered; `field` is the name the
// command gives that state.
json missing_state(std::string_view field, std::string_view command);

// Takes the call when `table` has a command of that name (its answer follows, at once or later)
// and answers false otherwise; the caller then fails the call with not_found_text.
bool dispatch_command(App& app, const CommandTable& table, Call call);
std::string not_found_text(std::string_view name);

} // namespace hvn
