#pragma once
// What the page may do: the content security policy sent with every page response, and the
// allow-list of the shell's own services.
#include <string>
#include <string_view>

#include "app.hpp"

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

} // namespace hvn
