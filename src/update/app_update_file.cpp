/*
 * Turns the text of a fetched update file into an UpdateFile or an error sentence, and picks the
 * notes to show for an offer. read_update_file works in two steps: read_fields checks the JSON
 * form, then the values themselves are judged. A bad version or installer entry rejects the whole
 * file, while an unusable history or an unparsable firmware version is dropped and the rest is
 * kept. history_notes_between later narrows a history to the versions an update passes through.
 * The functions share no state, and the result owns copies of its text.
 */
#include "update/app_update_file.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "shell/args.hpp"
#include "shell/log.hpp"
#include "update/app_update_version.hpp"

namespace hvn {

namespace {

std::string wrong_type(const json& v, std::string_view expected, std::string_view at) {
    return fmt::format("invalid type: {}, expected {} at `{}`", describe_unexpected(v), expected,
                       at);
}

// A null value counts as a wrong type, not as a missing field. An empty string passes, so callers
// that need content test for it themselves.
Result<std::string> required_text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end())
        return err(fmt::format("missing field `{}`", key));
    if (!it->is_string())
        return err(wrong_type(*it, "a string", key));
    return it->get<std::string>();
}

// Accepts a record as an object or as a pair in fixed order, so ["1.2.0", "Fixes"] reads like
// {"version": "1.2.0", "notes": "Fixes"}. Unknown keys of the object form are ignored.
Result<VersionNotes> read_version_notes(const json& v, const DuplicateKeys& dups,
                                        const std::string& path) {
    if (v.is_array()) {
        if (v.size() != 2)
            return err(fmt::format(
                "invalid length {}, expected struct VersionNotes with 2 elements", v.size()));
        if (!v[0].is_string())
            return err(wrong_type(v[0], "a string", "version"));
        if (!v[1].is_string())
            return err(wrong_type(v[1], "a string", "notes"));
        return VersionNotes{v[0].get<std::string>(), v[1].get<std::string>()};
    }
    if (!v.is_object())
        return err(
            fmt::format("invalid type: {}, expected struct VersionNotes", describe_unexpected(v)));
    // A parsed object holds one value per key, so a repeated key shows only in this side list,
    // looked up by the object's place, such as "/history/0".
    if (auto it = dups.find(path); it != dups.end())
        return err(fmt::format("duplicate field `{}`", it->second));
    auto version = required_text(v, "version");
    if (!version)
        return err(std::move(version).error());
    auto notes = required_text(v, "notes");
    if (!notes)
        return err(std::move(notes).error());
    return VersionNotes{std::move(*version), std::move(*notes)};
}

// Plain ASCII ranges, so the answer doesn't depend on the locale. Separators, "%" and "?" are left
// out, which also rules out addresses that end in a query.
bool file_name_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// Step 1: the JSON form of the file, before its values are judged.
Result<UpdateFile> read_fields(std::string_view body) {
    auto parsed = read_json_noting(body);
    if (!parsed)
        return err(std::move(parsed).error());
    const json& v = parsed->value;
    const DuplicateKeys& dups = parsed->duplicates;
    if (!v.is_object())
        return err(
            fmt::format("invalid type: {}, expected struct UpdateFile", describe_unexpected(v)));
    // Every object of the file outside its history holds each key once.
    for (const auto& [where, key] : dups)
        if (!where.starts_with("/history"))
            return err(fmt::format("duplicate field `{}`", key));

    UpdateFile file;
    auto version = required_text(v, "version");
    if (!version)
        return err(std::move(version).error());
    file.version = std::move(*version);

    // Absent notes leave the text empty, but a null is an error here, unlike for pub_date and
    // firmware below.
    if (auto it = v.find("notes"); it != v.end()) {
        if (!it->is_string())
            return err(wrong_type(*it, "a string", "notes"));
        file.notes = it->get<std::string>();
    }
    // Only the type is checked; the date isn't carried into the result.
    if (auto it = v.find("pub_date"); it != v.end() && !it->is_string() && !it->is_null())
        return err(wrong_type(*it, "a string or null", "pub_date"));

    auto platforms = v.find("platforms");
    if (platforms == v.end())
        return err("missing field `platforms`");
    if (!platforms->is_object())
        return err(wrong_type(*platforms, "a map", "platforms"));
    // One malformed entry rejects the file, even if it belongs to another platform than the
    // running one. The place is added to the error, as in "missing field `url` at
    // `platforms.<key>`".
    for (const auto& [key, entry] : platforms->items()) {
        const std::string at = "platforms." + key;
        if (!entry.is_object())
            return err(wrong_type(entry, "struct PlatformEntry", at));
        auto signature = required_text(entry, "signature");
        if (!signature)
            return err(fmt::format("{} at `{}`", signature.error(), at));
        auto url = required_text(entry, "url");
        if (!url)
            return err(fmt::format("{} at `{}`", url.error(), at));
        file.platforms.emplace_back(key, PlatformEntry{std::move(*signature), std::move(*url)});
    }

    if (auto it = v.find("firmware"); it != v.end()) {
        if (it->is_string())
            file.firmware = it->get<std::string>();
        else if (!it->is_null())
            return err(wrong_type(*it, "a string or null", "firmware"));
    }

    // The history is an extra, so a fault in it is logged and leaves the list empty instead of
    // failing the file. That is why its duplicate keys were let through above and are tested by
    // the list reader.
    if (auto it = v.find("history"); it != v.end()) {
        auto history = read_version_notes_list(*it, dups, "/history");
        if (history) {
            file.history = std::move(*history);
        } else {
            HVN_LOG_WARN(app_update_log_target,
                         "App update: the update file's history isn't a list of versions with "
                         "notes; showing its notes: {}",
                         history.error());
        }
    }
    return file;
}

} // namespace

// "a/b/app.pkg" gives "app.pkg", and text without a slash comes back whole. A trailing slash gives
// an empty name, which read_update_file refuses.
std::string file_name_of(const std::string& url) {
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

json VersionNotes::to_json() const {
    json j = json::object();
    j["version"] = version;
    j["notes"] = notes;
    return j;
}

json version_notes_json(const std::vector<VersionNotes>& list) {
    json out = json::array();
    for (const auto& n : list)
        out.push_back(n.to_json());
    return out;
}

// The pointer leads into this object's own list, so it lasts only as long as the UpdateFile lives
// and the list isn't changed. Null means the file has no entry for the key.
const PlatformEntry* UpdateFile::platform(std::string_view key) const {
    for (const auto& [k, entry] : platforms)
        if (k == key)
            return &entry;
    return nullptr;
}

// Cuts only in front of a code point, never inside one. For "aéb" and n = 2, the bytes of "a" and
// "é" pass, and the start of "b" finds the count at 2, so the first 3 bytes are returned.
std::string cut_chars(std::string_view text, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A code point starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == n)
                return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

// All or nothing: the first bad record fails the whole list. An empty array gives an empty list.
Result<std::vector<VersionNotes>> read_version_notes_list(const json& value,
                                                          const DuplicateKeys& duplicates,
                                                          const std::string& path) {
    if (!value.is_array())
        return err(
            fmt::format("invalid type: {}, expected a sequence", describe_unexpected(value)));
    std::vector<VersionNotes> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto item = read_version_notes(value[i], duplicates, path + "/" + std::to_string(i));
        if (!item)
            return err(std::move(item).error());
        out.push_back(std::move(*item));
    }
    return out;
}

// The form comes first, so the checks below can rely on the required fields being there with the
// right types.
Result<UpdateFile> read_update_file(std::string_view body) {
    auto fields = read_fields(body);
    if (!fields)
        return err("the update file isn't valid: " + fields.error());
    UpdateFile file = std::move(*fields);

    if (!parse_app_version(file.version))
        return err(fmt::format("the update file has version \"{}\"", file.version));
    if (file.platforms.empty())
        return err("the update file names no installer");
    for (const auto& [key, entry] : file.platforms) {
        if (!entry.url.starts_with("https://"))
            return err(
                fmt::format("the update file's {} installer isn't on an https:// address", key));
        const auto blank = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        };
        // An empty signature is caught too, because all_of is true for an empty range. This tests
        // presence only; whether the signature matches is found out at the download.
        if (std::all_of(entry.signature.begin(), entry.signature.end(), blank))
            return err(fmt::format("the update file's {} installer has no signature", key));
        // The package is kept under this name, so it must be a plain file name.
        const std::string name = file_name_of(entry.url);
        if (name.empty() || !std::all_of(name.begin(), name.end(), file_name_char))
            return err(
                fmt::format("the update file's {} installer has an unusable file name", key));
    }

    file.notes = cut_chars(file.notes, max_notes_chars);

    // A history is used whole or not at all: each version must parse, so that it can be ordered,
    // and the file's own version must be among them by exact text. Otherwise it is cleared and the
    // file's notes stand in.
    if (!file.history.empty()) {
        const bool all_parse =
            std::all_of(file.history.begin(), file.history.end(), [](const VersionNotes& n) {
                return parse_app_version(n.version).has_value();
            });
        const bool names_itself =
            std::any_of(file.history.begin(), file.history.end(),
                        [&](const VersionNotes& n) { return n.version == file.version; });
        if (all_parse && names_itself) {
            for (auto& n : file.history)
                n.notes = cut_chars(n.notes, max_notes_chars);
        } else {
            HVN_LOG_WARN(app_update_log_target,
                         "App update: the {} update file's history isn't usable; showing its "
                         "notes",
                         file.version);
            file.history.clear();
        }
    }

    // Dropped without a log line; the application update remains valid without it.
    if (file.firmware && !parse_app_version(*file.firmware))
        file.firmware.reset();
    return file;
}

// The range leaves out `running` and includes `offered`. Running 1.1.0 with 1.3.0 offered, a
// history of 1.0.0 to 1.4.0 in steps of 0.1.0 yields 1.3.0 and 1.2.0.
std::vector<VersionNotes> history_notes_between(const std::vector<VersionNotes>& history,
                                                const std::string& running,
                                                const std::string& offered,
                                                const std::vector<AppRelease>& catalogue) {
    std::vector<VersionNotes> kept;
    for (const auto& n : history) {
        if (!is_newer_version(n.version, running) || is_newer_version(n.version, offered))
            continue;
        // Matched by exact version text. A version the catalogue doesn't list counts as not
        // withdrawn and is kept.
        const bool withdrawn =
            std::any_of(catalogue.begin(), catalogue.end(), [&](const AppRelease& r) {
                return r.version == n.version && r.withdrawn.has_value();
            });
        if (!withdrawn)
            kept.push_back(n);
    }
    // Newest first. The stable sort leaves records of the same version in file order, so the first
    // one in the file is the one that survives below.
    std::stable_sort(kept.begin(), kept.end(), [](const VersionNotes& a, const VersionNotes& b) {
        return is_newer_version(a.version, b.version);
    });
    std::vector<VersionNotes> out;
    for (auto& n : kept) {
        // Sorting has put repeats next to each other, so comparing with the last kept record is
        // enough.
        if (!out.empty() && out.back().version == n.version)
            continue;
        out.push_back(std::move(n));
        // The limit comes after the sort, so it is the oldest versions that are left out: of 25
        // distinct ones, the 5 oldest.
        if (out.size() == max_notes_history)
            break;
    }
    return out;
}

} // namespace hvn
