#pragma once
// Start-up, state registration and the command dispatcher.
#include "shell/command.hpp"

namespace hvn {

// The table of every command, built once.
const CommandTable& command_table();
void register_all_commands(CommandTable& table);

// Takes the call when a command of the application's table (every command when it names none)
// has that name and answers false otherwise; the caller then fails the call with not_found_text.
bool command_dispatcher(App& app, Call call);

// Registers the managed states of a new application, in their fixed order.
void register_states(App& app);
// The one start-up step.
void setup_app(App& app);

// Commands of this module.
void register_lib_commands(CommandTable& table);

inline constexpr const char* lib_log_target = "hvn_configurator_lib::lib";

} // namespace hvn
