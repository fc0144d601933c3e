#pragma once
// Opt-in usage statistics: the user's choice, the install id and the queue of usage events, held
// in StatsState and copied to "usage-statistics.json" after every change, and their sync with the
// configurator server.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/service_request.hpp"
#include "shell/app_context.hpp"
#include "shell/args.hpp"
#include "shell/http.hpp"
#include "shell/json.hpp"
#include "shell/server.hpp"

namespace hvn {

inline constexpr const char* stats_log_target = "hvn_configurator_lib::stats";
inline constexpr const char* stats_file_name = "usage-statistics.json";
inline constexpr std::size_t stats_queue_limit = 100;
inline constexpr std::int64_t stats_max_age_days = 30;
inline constexpr std::size_t stats_batch_limit = 50;
inline constexpr std::uint64_t stats_report_interval_seconds = 86'400;

// Usage events.
struct AppUpdateEvent {
    std::string day;
    std::string from_version;
    std::string to_version;
    std::string result;
    bool operator==(const AppUpdateEvent&) const = default;
};

struct FirmwareFlashEvent {
    std::string day;
    std::string from_version;
    std::string to_version;
    std::string image_sha256;
    std::string result;
    std::string step;
    std::uint64_t duration_seconds = 0;
    std::optional<bool> retried; // none only for an event read from a file without the key
    bool operator==(const FirmwareFlashEvent&) const = default;
};

using StatsEvent = std::variant<AppUpdateEvent, FirmwareFlashEvent>;
const std::string& event_day(const StatsEvent& event);
// `kind` first, then the keys in the order of the file.
json event_to_json(const StatsEvent& event);

struct StatsFile {
    std::optional<bool> consent;
    std::optional<std::string> install_id;
    std::optional<std::uint64_t> last_report;
    std::optional<std::string> last_app_version;
    std::vector<StatsEvent> queue;
    std::optional<std::string> pending_delete;
    bool operator==(const StatsFile&) const = default;
};

// The pedal the page last reported; never stored in the file.
struct StatsPedal {
    std::string firmware_version;
    std::optional<std::string> build_id;
};

// One firmware flash as the page reports it.
struct FlashRecord {
    std::string from_version;
    std::string to_version;
    std::string image_sha256;
    std::string result;
    std::string step;
    std::uint64_t duration_seconds = 0;
    bool retried = false;
};

template <> struct FromArg<StatsPedal> { static Result<StatsPedal> read(const ArgValue& a); };
template <> struct FromArg<FlashRecord> { static Result<FlashRecord> read(const ArgValue& a); };

// One sync at a time; requests that meet a running sync fold into one more pass.
class SyncGate {
public:
    // True: the caller now runs passes. False: a sync was running and owes one more pass.
    bool enter(bool events);
    // After a pass: the events flag of the next pass, or none when the gate went idle.
    std::optional<bool> next();
    bool running();

private:
    std::mutex mutex_;
    bool running_ = false;
    std::optional<bool> pending_;
};

struct StatsState {
    std::mutex file_mutex;
    StatsFile file;
    std::uint64_t copies = 0; // copies taken for saving, under file_mutex

    std::mutex path_mutex;
    std::optional<std::filesystem::path> path;

    std::mutex pedal_mutex;
    std::optional<StatsPedal> pedal;

    SyncGate gate;

    // Saves write without the file lock, so two can run at once: this lock keeps them from
    // sharing the temporary file, and a copy older than the one last tried is dropped: it is
    // stored when a newer one was written, and not when the newer one's write failed.
    std::mutex save_mutex;
    std::uint64_t attempted = 0; // under save_mutex
    std::uint64_t written = 0;   // under save_mutex
    std::string last_failure;    // under save_mutex
};

// Time and days.
std::uint64_t unix_seconds_now();
std::string day_from_unix_seconds(std::uint64_t seconds);
std::optional<std::int64_t> parse_day(std::string_view text);

// Queue rules: events older than 30 days before the reference day, and undatable ones, go.
void prune_stats_queue(std::vector<StatsEvent>& queue, std::int64_t reference_day);
// Prunes against `day`, appends, keeps the newest 100. The caller holds the file lock.
void push_stats_event(StatsFile& file, StatsEvent event, std::string_view day);

// The file: strict readers (a value they refuse makes the whole file the defaults).
std::optional<std::optional<bool>> read_consent(const json& value);
std::optional<std::optional<std::uint64_t>> read_last_report(const json& value);
std::optional<std::vector<StatsEvent>> read_stats_queue(const json& value);
std::optional<StatsFile> parse_stats_file(const std::string& text);
std::string stats_file_text(const StatsFile& file);

// Writes the whole file through "<name>.json.tmp". A failure is logged, and answered with the
// system's text for the callers that must tell the user (the choice of statistics); the others
// go on. Without a path nothing is written and nothing fails.
Status save_stats_file(StatsState& state);
// The install id while consent is on.
std::optional<std::string> consented_install_id(StatsState& state);
// Start-up work of a build with server: path, file, the "installed" event, the first save.
void load_stats_state(App& app, StatsState& state);

// A random version-4 UUID in lower-case hex.
std::string new_install_id();

// Called by the update module for a download that failed, was refused or cancelled.
void record_app_update_result(App& app, const std::string& from_version,
                              const std::string& to_version, const std::string& result);

// The sync. A task holds a context instead of the application, so a pass that outlives the
// application's end still finds what it uses.
struct StatsSyncContext {
    std::shared_ptr<StatsState> stats;
    std::shared_ptr<ServerState> server;
    AppConfig config;
    ServiceTimings timings;
};
StatsSyncContext stats_sync_context(App& app);

void sync_stats(const StatsSyncContext& ctx, bool events);
void sync_stats(App& app, bool events);

struct StatsFailure {
    std::string text;
    std::optional<long> status;
};
// Success is status 204 and nothing else.
Result<void, StatsFailure> send_stats_request(const http::Request& request, std::string_view label);

// Body of the install report and of an event batch, as compact JSON.
std::string install_report_body(const AppConfig& config, const std::string& install_id,
                                const std::optional<StatsPedal>& pedal,
                                const std::string& os_version);
std::string event_batch_body(const std::vector<StatsEvent>& events, const std::string& install_id);

// The operating system's version as "major.minor", "0.0" when it cannot be read. Here the
// kernel release; the Windows form reads the output of the command shell's "ver".
std::string os_version();
std::string version_from_kernel_release(std::string_view release);
std::string version_from_ver_output(std::string_view output);

void start_stats_sync_loop(App& app);
void start_stats_sync_after_consent(App& app);
void start_stats_sync_after_flash(App& app);

// The statistics step of start-up: registers StatsState, and in a build with server loads it and
// starts the sync loop.
void setup_stats(App& app);

} // namespace hvn
