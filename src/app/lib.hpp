#pragma once
// Start-up, state registration and the command dispatcher.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/call.hpp"

namespace hvn {

enum class Form { task, main };

// A command body answers through `call.reply`. Main-thread bodies run inside the dispatcher;
// task bodies run on a worker of the runtime.
using Handler = std::function<void(App&, Call&)>;

struct CommandEntry {
    std::string name;
    Form form;
    Handler handler;
};

// Outcome of a command body: the JSON answer, or the error value the page's call rejects with.
using Answer = Result<json, json>;
Handler answering(std::function<Answer(App&, const Call&)> body);
// A task command whose body waits (a dialog, a child process, the network, a device): the body
// runs on the blocking pool and answers from there (shell/blocking.hpp).
Handler answering_blocking(std::function<Answer(App&, const Call&)> body);

class CommandTable {
public:
    void add(CommandEntry entry);
    // Exact, case-sensitive match; the length is tested first.
    const CommandEntry* find(std::string_view name) const;
    std::size_t size() const { return count_; }
    std::vector<std::string> names() const;

private:
    std::vector<std::vector<CommandEntry>> by_length_;
    std::size_t count_ = 0;
};

// The table of every command, built once.
const CommandTable& command_table();
void register_all_commands(CommandTable& table);

// Takes the call when a command has that name (its answer follows, at once or later) and
// answers false otherwise; the caller then fails the call with not_found_text.
bool command_dispatcher(App& app, Call call);
std::string not_found_text(std::string_view name);

// Registers the managed states of a new application, in their fixed order.
void register_states(App& app);
// The one start-up step.
void setup_app(App& app);

// Commands of this module.
void register_lib_commands(CommandTable& table);

inline constexpr const char* lib_log_target = "hvn_configurator_lib::lib";

} // namespace hvn
