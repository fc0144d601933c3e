#pragma once
// Release channels: the user's beta choice and this installation's rollout number in
// "release-channels.json", and the staged-rollout file with its fallback to the last valid copy.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/blocking.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace hvn {

class CommandTable;

inline constexpr const char* release_channels_log_target = "hvn_configurator_lib::release_channels";
inline constexpr const char* channels_file_name = "release-channels.json";
inline constexpr std::size_t max_rollout_releases = 50;

enum class ReleaseChannel { stable, staged, beta };
std::string_view release_channel_json_name(ReleaseChannel channel);
std::string_view release_channel_name(ReleaseChannel channel); // "Stable", "Staged", "Beta"
std::string_view release_channel_file(ReleaseChannel channel); // below the server base

struct RolloutRelease {
    std::string kind; // "app" or "firmware"
    std::string version;
    std::optional<std::string> sha256; // firmware: 64 lower-case hex digits; app: none
    std::uint8_t share = 0;
    bool paused = false;
    bool operator==(const RolloutRelease&) const = default;
    json to_json() const;
};

struct ChannelsFile {
    bool beta = false;
    std::optional<std::uint8_t> rollout_number;
    std::optional<std::vector<RolloutRelease>> last_rollout;
    json to_json() const;
};

// Serialises every read-modify-write of the channels file in this process; `set_beta_releases`
// takes effect in the order its calls came in.
struct ChannelsState {
    std::mutex lock;
    Turns turns;
};

ChannelsFile load_channels_file(const App& app); // defaults when missing or unreadable

// What a change makes of the channels file: the file to store, or none to leave it as it is.
using ChannelsChange = std::function<std::optional<ChannelsFile>(ChannelsFile)>;
struct ChannelsWrite {
    Status status;     // stored or left as it was, or the error text
    bool held = false; // the error is another instance's writer holding the file past the wait
};
// The channels file read, changed and written as one step under the lock every instance's
// writer of it takes (update_file_durably), waiting at most `wait` for another instance's
// writer. `change` runs once: under the lock, or, when the file could not be read under it, on
// the file as it stands, and what it gives then is not stored ("no app data folder" when the
// folder cannot be resolved, else the failure's text).
ChannelsWrite change_channels_file(const App& app, const ChannelsChange& change,
                                   std::chrono::milliseconds wait);
ChannelsFile parse_channels_file(std::string_view text); // defaults on any error

bool beta_releases_enabled(const App& app);
// 0 to 99, drawn once and kept in the file.
std::uint8_t rollout_number(App& app, ChannelsState& state);

// The outcome of fetching "/rollout.json" in, the releases to use (the new list when it is valid,
// else the last valid one) or none out.
std::optional<std::vector<RolloutRelease>> apply_rollout_file(App& app, ChannelsState& state,
                                                              const Result<std::string>& fetched);
// The validated releases, or the reason the file is refused.
Result<std::vector<RolloutRelease>> validate_rollout_file(std::string_view body);

void register_release_channels_commands(CommandTable& table);

} // namespace hvn
