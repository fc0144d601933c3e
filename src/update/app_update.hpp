#pragma once
// The application update: its managed state with the status the page sees, the settings file
// "app-update.json", the view and its event, the update check, the download of the offered
// package, the restart into it and the note about it at the next start.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pedal/device.hpp"
#include "releases/release_channels.hpp"
#include "shell/app_context.hpp"
#include "shell/blocking.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/updater.hpp"
#include "update/app_update_file.hpp"

namespace hvn {

class CommandTable;

inline constexpr const char* app_update_event = "app-update://state";
inline constexpr const char* app_update_file_name = "app-update.json";
inline constexpr const char* pending_update_file_name = "pending-update.json";
inline constexpr const char* updater_key_placeholder = "HVN_UPDATER_PUBKEY_NOT_SET";
inline constexpr std::uint64_t max_update_file_bytes = 65'536;
inline constexpr std::chrono::milliseconds update_file_timeout{10'000};

struct UpdateOffer {
    std::string version;
    ReleaseChannel channel = ReleaseChannel::stable;
    std::string notes;
    std::vector<VersionNotes> notes_by_version;
    std::optional<std::string> firmware;
    bool security = false;
    std::string file;
    bool installable = false;
    std::string package_url; // never written to JSON
    json to_json() const;
};

namespace update_status {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct CheckFailed {
    std::string why;
};
struct Available {
    UpdateOffer offer;
};
struct Downloading {
    UpdateOffer offer;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
};
struct Ready {
    UpdateOffer offer;
};
struct Refused {
    std::string version;
};
struct Failed {
    UpdateOffer offer;
    std::string why;
};
struct Manual {
    UpdateOffer offer;
    std::string why;
    std::optional<std::string> command;
};
} // namespace update_status

using AppUpdateStatus =
    std::variant<update_status::Idle, update_status::Checking, update_status::UpToDate,
                 update_status::CheckFailed, update_status::Available, update_status::Downloading,
                 update_status::Ready, update_status::Refused, update_status::Failed,
                 update_status::Manual>;

json status_json(const AppUpdateStatus& status);
// The offer of `available`, `downloading`, `ready`, `failed` and `manual`; none otherwise.
const UpdateOffer* status_offer(const AppUpdateStatus& status);

struct AfterUpdate {
    std::string version;
    std::string notes;
    std::vector<VersionNotes> notes_by_version;
    bool installed = false;
    json to_json() const;
};

struct UpdateSettings {
    bool auto_download = true;
    std::optional<std::string> skipped;
    json to_json() const;
};

// "pending-update.json": what was being installed, for the next start.
struct Pending {
    std::string from;
    std::string to;
    std::string notes;
    std::vector<VersionNotes> notes_by_version;
    json to_json() const; // `notesByVersion` left out when empty
};
Result<Pending> parse_pending(std::string_view text);

struct DownloadedPackage {
    updater::Release release;
    std::string bytes;
};

// A package the restart installed whose start then failed: the next restart starts it again
// without installing anything.
struct InstalledUpdate {
    updater::InstallTarget target;
    std::string version;
};

// A lock that serves its waiters in the order they asked.
class FairLock {
public:
    class Guard {
    public:
        explicit Guard(FairLock& lock);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        FairLock& lock_;
    };

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

struct AppUpdateTimings {
    std::chrono::milliseconds first_check{2'000};
    std::chrono::milliseconds check_interval{21'600'000};
};

// The platform's side of installing: what this installation is, how a package replaces it and
// how the application starts again. Detected when the state is made; tests put their own here.
struct UpdaterPlatform {
    std::optional<updater::InstallTarget> target;
    updater::Installer installer = updater::Installer::system();
    std::function<Status(const updater::InstallTarget&)> restart = updater::restart_application;
};

struct AppUpdateState {
    AppUpdateState();

    std::mutex lock; // the state lock: status, package, note and task handle
    AppUpdateStatus status = update_status::Idle{};
    std::optional<DownloadedPackage> package;
    std::optional<InstalledUpdate> installed; // installed, not started
    std::optional<AfterUpdate> after_update;
    std::optional<CancelToken> download_task;

    FairLock check_lock;             // one update check at a time
    PoisonMutex<Unit> settings_lock; // read-modify-write of "app-update.json"
    Turns settings_turns;            // the settings commands take effect in the order they came
    std::mutex publish_lock;         // status changes reach the page in the order they happen

    UpdaterPlatform platform;
    AppUpdateTimings timings;
};

// The path of `name` in the application data folder, or none when it cannot be resolved.
std::optional<std::filesystem::path> app_data_file(const App& app, std::string_view name);

UpdateSettings parse_update_settings(std::string_view text); // defaults on any error
UpdateSettings load_update_settings(const App& app);
// One try at changing the stored settings: read, changed by `change` and written as one step
// under the lock that every instance's writer of "app-update.json" takes. None while another
// instance's writer holds the file, but on the `last` try, which answers its refusal.
std::optional<Status> try_change_update_settings(const App& app,
                                                 const std::function<void(UpdateSettings&)>& change,
                                                 bool last);

// The kind of the running installation, none when it cannot install updates itself.
std::optional<updater::InstallKind> install_kind(const AppUpdateState& state);

AppUpdateStatus current_update_status(AppUpdateState& state);
std::optional<UpdateOffer> current_update_offer(AppUpdateState& state);
json build_update_view(const App& app, AppUpdateState& state);
void publish_update_status(App& app, AppUpdateStatus status);

// One complete check (waiting for a running one first); every outcome is a published status.
void run_update_check(App& app);
// Checks after first_check and then check_interval after the end of each check.
void start_update_check_task(App& app);

void spawn_update_download(App& app, const UpdateOffer& offer);
void drop_update_download(AppUpdateState& state);

// Sends a progress event at about every percent of an announced size, or every 256 KiB.
class UpdateProgress {
public:
    // True when this chunk should send an event.
    bool on_chunk(std::uint64_t length, std::optional<std::uint64_t> total);
    std::uint64_t done() const { return done_; }

private:
    std::uint64_t done_ = 0;
    std::uint64_t last_event_ = 0;
};
inline constexpr std::uint64_t unknown_size_progress_step = 262'144;

// The start-up rule for "pending-update.json": read, note, log and delete it.
void read_pending_update(App& app);
// The start-up step of this module: the pending-update note, then the update-check task.
void setup_app_update(App& app);

void register_app_update_commands(CommandTable& table);

} // namespace hvn
