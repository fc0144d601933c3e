#pragma once
// Diagnostics for support: the page's diagnostics document posted to the configurator server
// (and deleted again by its support code), and the application's own log with the facts the
// page needs to hide personal data in it.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app_context.hpp"
#include "shell/http.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace hvn {

inline constexpr const char* support_log_target = "hvn_configurator_lib::support";
inline constexpr std::size_t max_diagnostics_bytes = 2'621'440;
inline constexpr std::uint64_t support_answer_limit = 65'536;
inline constexpr std::uint64_t log_tail_bytes = 1'048'576;

// The server's reply to an upload or a deletion, whatever its status.
struct SupportAnswer {
    std::uint16_t status = 0;
    std::string body;
    std::optional<std::uint64_t> retry_after;
    json to_json() const;
};

Result<std::string> support_server_base(const App& app);
Result<SupportAnswer> send_support_request(const http::Request& request);
// The completed document as compact JSON: the page's `installId` replaced by the consented one.
Result<std::string> diagnostics_body(const std::string& body,
                                     const std::optional<std::string>& install_id);

// The system log for support.
struct SystemLogText {
    std::string text;
    bool shortened = false;
    std::optional<std::string> home;
    std::optional<std::string> user;
    std::string os;
    std::string os_version;
    json to_json() const;
};

// The newest file named "*.log" in the folder; on equal times the one listed later.
std::optional<std::filesystem::path> newest_log_file(const std::filesystem::path& folder);
// The whole file up to 1,048,576 bytes; of a longer file the last 1,048,576 bytes from the start
// of their first whole line, with `shortened` set.
Result<std::pair<std::string, bool>> read_log_tail(const std::filesystem::path& file);
// The first variable that is set, valid UTF-8 and not blank, with its value untrimmed.
std::optional<std::string> first_env_value(std::initializer_list<const char*> names);
Result<SystemLogText> read_system_log(const App& app);

class CommandTable;
void register_support_commands(CommandTable& table);

} // namespace hvn
