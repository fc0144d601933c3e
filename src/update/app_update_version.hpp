#pragma once
// Application versions: three decimal numbers with optional dot-separated pre-release
// identifiers, ordered by semantic-version precedence. Build metadata ("+...") is not accepted,
// and a text that does not parse is never newer than anything.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

struct AppVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // empty for a release
};

// No white space is removed; each number has 1 to 9 digits without a leading zero (except "0").
std::optional<AppVersion> parse_app_version(std::string_view text);
std::strong_ordering compare_app_versions(const AppVersion& a, const AppVersion& b);
// True only when both parse and `a` has the higher precedence.
bool is_newer_version(std::string_view a, std::string_view b);

} // namespace hvn
