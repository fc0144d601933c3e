#pragma once
// The notices the maker publishes on the configurator server, handed to the page unchanged.
#include <cstdint>

#include "shell/app_context.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace hvn {

inline constexpr const char* notices_log_target = "hvn_configurator_lib::notices";
inline constexpr std::uint64_t notices_answer_limit = 262'144;

// The server's `notices` list, item for item; an empty list while no server URL is stored.
Result<json> download_notices(const App& app);

class CommandTable;
void register_notices_commands(CommandTable& table);

} // namespace hvn
