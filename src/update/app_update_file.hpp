#pragma once
// The application update file each release channel publishes: its reader with the validation the
// update check relies on, the notes history an offer carries, and the strict JSON reading shared
// by the module's own files.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "releases/firmware_catalogue.hpp"
#include "shell/json.hpp"
#include "shell/json_reader.hpp"
#include "shell/result.hpp"

namespace hvn {

inline constexpr const char* app_update_log_target = "hvn_configurator_lib::app_update";
inline constexpr std::size_t max_notes_chars = 4'000;
inline constexpr std::size_t max_notes_history = 20;

struct VersionNotes {
    std::string version;
    std::string notes;
    bool operator==(const VersionNotes&) const = default;
    json to_json() const;
};
json version_notes_json(const std::vector<VersionNotes>& list);

struct PlatformEntry {
    std::string signature; // the standard base64 of the whole minisign signature file
    std::string url;       // https; the text after its last "/" is the package's file name
};

struct UpdateFile {
    std::string version;
    std::string notes; // at most max_notes_chars characters
    std::vector<std::pair<std::string, PlatformEntry>> platforms; // in file order, never empty
    std::vector<VersionNotes> history;                            // possibly emptied
    std::optional<std::string> firmware;                          // only a parsable version
    const PlatformEntry* platform(std::string_view key) const;
};

// Validates a fetched update file; the error is a sentence for the log and the check's reason.
Result<UpdateFile> read_update_file(std::string_view body);

// The last path segment of a download address: the name its file is kept under.
std::string file_name_of(const std::string& url);

// The notes of the versions above `running` up to `offered`, newest first, without withdrawn
// versions or repeats, at most max_notes_history of them.
std::vector<VersionNotes> history_notes_between(const std::vector<VersionNotes>& history,
                                                const std::string& running,
                                                const std::string& offered,
                                                const std::vector<AppRelease>& catalogue);

// The first `n` characters (code points) of UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t n);

// Reads a list of {version, notes} records (each also accepted as a two-element array); the
// error says what was wrong. `path` is the list's place for the duplicate-key test.
Result<std::vector<VersionNotes>> read_version_notes_list(const json& value,
                                                          const DuplicateKeys& duplicates,
                                                          const std::string& path);

} // namespace hvn
