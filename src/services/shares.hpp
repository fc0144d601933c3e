#pragma once
// Share codes: a profile or a mechanical setup published on the configurator server under a short
// code, opened by code and deleted with the key that came with it. The back end does not look
// inside what is shared; it checks its own arguments, forwards the page's JSON and maps every
// failure to one small error object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/http.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace hvn {

inline constexpr const char* shares_log_target = "hvn_configurator_lib::shares";
inline constexpr std::string_view code_alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::uint64_t share_answer_limit = 262'144;
inline constexpr std::uint64_t default_share_retry_after = 60;

// "<prefix>-XXXX-XXXX" with every X from the code alphabet; nothing trimmed, case-sensitive.
bool is_code_of_form(std::string_view text, char prefix);
bool is_share_code(std::string_view text);
bool is_support_code(std::string_view text);
// 16 to 128 bytes of ASCII letters, digits, "_" and "-".
bool is_delete_key(std::string_view key);

// The error value of the share commands, as the page receives it.
struct ShareError {
    std::string kind; // "failed", "notFound", "rateLimited" or "refused"
    std::string message;
    std::optional<std::uint64_t> retry_after;
    json to_json() const;
};
ShareError share_error_failed(std::string message);

// The Retry-After header's text when it is made only of visible ASCII and tabs.
std::optional<std::string> retry_after_text(const http::Response& response);
// Whole seconds, with an optional leading "+", white space around allowed; none otherwise.
std::optional<std::uint64_t> parse_retry_after(std::string_view text);
// The server's `error`.`message`, cut to 200 characters.
std::optional<std::string> server_error_message(std::string_view body);
// The error for a non-2xx answer.
ShareError share_error_for_status(long status, std::string_view body,
                                  const std::optional<std::string>& retry_after);

// Shares use the server only over https.
bool share_server_usable(const AppConfig& config, const std::optional<std::string>& url);
Result<std::string, ShareError> share_server_base(const App& app);
// The body of a 2xx answer.
Result<std::string, ShareError> send_share_request(const http::Request& request);
Result<json, ShareError> parse_share_answer(std::string_view body);

// The object posted to create a share, as compact JSON with every key in ascending byte order.
std::string share_request_body(const std::string& kind, const std::optional<std::string>& pedal,
                               const std::string& name, const json& content,
                               const std::string& app_version,
                               const std::optional<std::string>& install_id);

class CommandTable;
void register_shares_commands(CommandTable& table);

} // namespace hvn
