#include "releases/firmware_catalogue_seen.hpp"

#include <fmt/format.h>

#include "releases/firmware_catalogue.hpp"
#include "shell/file_io.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"

namespace hvn {

std::optional<UtcTimestamp> parse_utc_timestamp(std::string_view t) {
    for (char c : t)
        if (static_cast<unsigned char>(c) > 0x7F)
            return std::nullopt;
    const std::size_t n = t.size();
    if (n < 20 || n == 21 || n > 30 || t.back() != 'Z')
        return std::nullopt;
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t count, std::uint32_t& out) {
        std::uint32_t v = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            v = v * 10 + static_cast<std::uint32_t>(t[i] - '0');
        }
        out = v;
        return true;
    };
    UtcTimestamp ts;
    if (!digits(0, 4, ts.year) || !digits(5, 2, ts.month) || !digits(8, 2, ts.day) ||
        !digits(11, 2, ts.hour) || !digits(14, 2, ts.minute) || !digits(17, 2, ts.second))
        return std::nullopt;
    if (n > 20) {
        if (t[19] != '.')
            return std::nullopt;
        const std::size_t fraction = n - 21; // between the '.' and the 'Z'
        std::uint32_t v = 0;
        if (!digits(20, fraction, v))
            return std::nullopt;
        for (std::size_t i = fraction; i < 9; ++i)
            v *= 10;
        ts.nanosecond = v;
    }
    return ts;
}

std::map<std::string, std::string> parse_catalogue_seen(std::string_view text) {
    std::map<std::string, std::string> out;
    // Of two members with the same name the later one counts.
    const auto value = read_json(text);
    if (!value || !value->is_object())
        return out;
    for (const auto& [key, member] : value->items()) {
        if (!member.is_string())
            return {};
        out[key] = member.get<std::string>();
    }
    return out;
}

std::map<std::string, std::string> load_catalogue_seen(const App& app) {
    auto dir = app.paths().app_data_dir();
    if (!dir)
        return {};
    auto text = read_file(*dir / catalogue_seen_file_name, max_state_file_bytes);
    if (!text)
        return {};
    return parse_catalogue_seen(*text);
}

Result<std::optional<std::string>>
check_catalogue_freshness(const std::string&, const std::optional<std::string>& issued,
                          const std::optional<std::string>& stored) {
    const auto issue_time = issued ? parse_utc_timestamp(*issued) : std::nullopt;
    const auto seen_time = stored ? parse_utc_timestamp(*stored) : std::nullopt;
    if (seen_time) {
        if (!issue_time)
            return err(fmt::format("The firmware list doesn't say when it was signed, and this "
                                   "app has seen one from {}. Try again later. If it stays like "
                                   "this, contact HVN support.",
                                   *stored));
        if (*issue_time < *seen_time)
            return err(fmt::format("The firmware list is older than one this app has already "
                                   "seen (signed {}, seen {}). The server may be serving an "
                                   "outdated copy: try again later. If it stays like this, "
                                   "contact HVN support.",
                                   *issued, *stored));
        return std::optional<std::string>(*issued);
    }
    if (issue_time)
        return std::optional<std::string>(*issued);
    return std::optional<std::string>{};
}

namespace {

// The freshness check of one catalogue against a seen map, and the map to store after it (none
// when nothing changes).
struct SeenDecision {
    Result<std::optional<std::string>> fresh = std::optional<std::string>{};
    std::optional<std::map<std::string, std::string>> store;
};

SeenDecision decide(std::map<std::string, std::string> seen, const std::string& key_id,
                    const std::optional<std::string>& issued) {
    const auto stored = seen.find(key_id);
    const auto stored_text =
        stored == seen.end() ? std::nullopt : std::optional<std::string>(stored->second);
    SeenDecision out{check_catalogue_freshness(key_id, issued, stored_text), std::nullopt};
    if (out.fresh && *out.fresh && stored_text != **out.fresh) {
        seen[key_id] = **out.fresh;
        out.store = std::move(seen);
    }
    return out;
}

std::string seen_text(const std::map<std::string, std::string>& seen) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [k, v] : seen)
        doc[k] = v;
    return doc.dump();
}

} // namespace

Result<void> accept_catalogue_issue(const App& app, const std::string& key_id,
                                    const std::optional<std::string>& issued) {
    std::optional<SeenDecision> decided;
    Status written;
    if (auto dir = app.paths().app_data_dir()) {
        auto s = update_file_durably(
            *dir / catalogue_seen_file_name,
            [&](const Result<std::string, FileError>& read) -> std::optional<std::string> {
                decided = decide(read ? parse_catalogue_seen(*read)
                                      : std::map<std::string, std::string>{},
                                 key_id, issued);
                if (!decided->store)
                    return std::nullopt;
                return seen_text(*decided->store);
            },
            other_writer_wait);
        if (!s)
            written = err(s.error().os_text());
    } else {
        written = err(dir.error());
    }
    // Not read under the lock (another instance stalled in its write, a folder that cannot be
    // made): the catalogue is checked against the file as it stands, and its time is not stored.
    if (!decided) {
        decided = decide(load_catalogue_seen(app), key_id, issued);
        if (!decided->store)
            written = {};
    }
    if (!written)
        HVN_LOG_WARN(firmware_log_target, "Couldn't store the firmware list's issue time: {}",
                     written.error());
    if (!decided->fresh)
        return err(std::move(decided->fresh).error());
    return {};
}

} // namespace hvn
