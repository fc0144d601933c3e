#pragma once
// The server base and the rules every own request obeys.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "json.hpp"

namespace hvn {

struct ServerInfo {
    std::optional<std::string> url;
    std::string kind;
    std::optional<std::string> problem;
    json to_json() const;
    std::string debug() const;
};

inline constexpr const char* no_server_problem = "This build has no HVN server configured";
// What server_info answers when start-up stored nothing within its wait.
inline constexpr const char* server_starting_problem = "The built-in server is still starting";

// From the build-time base: trimmed; blank gives kind "none"; trailing slashes are dropped.
ServerInfo make_server_info(const std::string& base);

struct ServerState {
    std::mutex mutex;
    std::optional<ServerInfo> info;
};

std::optional<std::string> server_base_url(const App& app);
void store_server_info(App& app, ServerInfo info);

bool is_allowed_url(const std::string& url);

enum class RedirectDecision { follow, stop };
// `visited`: the first request's URL and every redirect target followed so far.
RedirectDecision redirect_policy(const std::string& target,
                                 const std::vector<std::string>& visited);

class CommandTable;
void register_server_commands(CommandTable& table);

inline constexpr const char* server_log_target = "hvn_configurator_lib::server";

} // namespace hvn
