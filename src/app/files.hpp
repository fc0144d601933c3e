#pragma once
// Saving the page's exports through the native save dialog.
#include <string>
#include <vector>

namespace hvn {

inline constexpr std::size_t max_save_bytes = 10 * 1'048'576;

std::string default_save_name(const std::string& suggested);
std::vector<std::string> filter_extensions(const std::vector<std::string>& extensions);

class CommandTable;
void register_files_commands(CommandTable& table);

inline constexpr const char* files_log_target = "hvn_configurator_lib::files";

} // namespace hvn
