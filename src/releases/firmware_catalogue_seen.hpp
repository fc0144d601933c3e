#pragma once
// Catalogue freshness: the newest issue time accepted under each signing key id, kept in
// "firmware-catalogue-seen.json", so that an older signed copy is never accepted again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/result.hpp"

namespace hvn {

inline constexpr const char* catalogue_seen_file_name = "firmware-catalogue-seen.json";

struct UtcTimestamp {
    std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanosecond = 0;
    auto operator<=>(const UtcTimestamp&) const = default;
};

// "YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z", ASCII only; no range tests.
std::optional<UtcTimestamp> parse_utc_timestamp(std::string_view text);

// The seen map; empty whenever the file cannot be used. Reports nothing.
std::map<std::string, std::string> load_catalogue_seen(const App& app);
std::map<std::string, std::string> parse_catalogue_seen(std::string_view text);

// Acceptance with the time text to store (none: nothing to store), or the refusal for the user.
Result<std::optional<std::string>>
check_catalogue_freshness(const std::string& key_id, const std::optional<std::string>& issued,
                          const std::optional<std::string>& stored);

// A verified catalogue's freshness check and the store of its issue time under `key_id`, as one
// step of the seen file under the lock that every instance's writer of it takes: a time another
// instance stored meanwhile is the one compared with, and stays. The refusal of the check, or
// nothing; a failed store (another instance that holds the file past the wait included, when the
// check is made on the file as it stands) is logged as a warning only.
Result<void> accept_catalogue_issue(const App& app, const std::string& key_id,
                                    const std::optional<std::string>& issued);

} // namespace hvn
