#pragma once
// Saving the page's exports through the native save dialog.
#include <string>
#include <vector>

#include "shell/policy.hpp" // max_save_bytes

namespace hvn {

std::string default_save_name(const std::string& suggested);
std::vector<std::string> filter_extensions(const std::vector<std::string>& extensions);

class CommandTable;
void register_files_commands(CommandTable& table);

inline constexpr const char* files_log_target = "hvn_configurator_lib::files";

} // namespace hvn
