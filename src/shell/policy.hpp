#pragma once
// What the page may do: the content security policy sent with every page response, and the
// allow-list of the shell's own services.
#include <cstddef>
#include <string>
#include <string_view>

#include "app_context.hpp"

namespace hvn {

// The page's origin. It keys the page's local storage, so it never changes.
inline constexpr const char* page_scheme = "hvn";
inline constexpr const char* page_origin = "hvn://localhost";

std::string content_security_policy(const AppConfig& config);

enum class ShellAccess { allowed, refused };
// `service` and `op` as the page's shell client names them, e.g. ("window", "destroy").
ShellAccess shell_access(std::string_view service, std::string_view op);

// URLs the page may hand to the system's default handler.
bool page_may_open_url(std::string_view url);

// The largest file the page may save (save_file's own limit).
inline constexpr std::size_t max_save_bytes = 10 * 1'048'576;
// The largest text of a call's arguments the window's bridge reads: a save of the largest file
// made only of characters that JSON writes as six (a control character becomes \u0001), and a
// megabyte for the rest of the call, so that save_file's own answer to a larger file still
// reaches the page. A larger text is refused before it is parsed: the parse runs on the main
// thread, and a text of any size would hold the window up for as long as it takes.
inline constexpr std::size_t max_call_text_bytes = 6 * max_save_bytes + 1'048'576;
// "The request is larger than the app accepts (at most 61 MB)".
std::string call_too_large_text();

} // namespace hvn
