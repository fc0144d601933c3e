// Installing the downloaded package on restart, the pending-update note written before the
// installer starts, and the after-update note it becomes at the next start.
#include <fmt/format.h>

#include <filesystem>

#include "pedal/device.hpp"
#include "shell/blocking.hpp"
#include "shell/file_io.hpp"
#include "shell/log.hpp"
#include "update/app_update.hpp"
#include "update/app_update_parts.hpp"

namespace hvn {

namespace {

void delete_quietly(const std::optional<std::filesystem::path>& path) {
    if (!path)
        return;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
}

Status write_pending(const App& app, const Pending& pending) {
    const auto path = app_data_file(app, pending_update_file_name);
    if (!path)
        return err("no app data folder");
    if (auto s = write_file_durably(*path, pending.to_json().dump()); !s)
        return err(s.error().os_text());
    return {};
}

} // namespace

json Pending::to_json() const {
    json j = json::object();
    j["from"] = from;
    j["to"] = to;
    j["notes"] = notes;
    if (!notes_by_version.empty())
        j["notesByVersion"] = version_notes_json(notes_by_version);
    return j;
}

Result<Pending> parse_pending(std::string_view text) {
    auto parsed = read_json_noting(text);
    if (!parsed)
        return err(std::move(parsed).error());
    const json& v = parsed->value;
    if (!v.is_object())
        return err("the pending update isn't an object");
    if (auto it = parsed->duplicates.find(""); it != parsed->duplicates.end())
        return err(fmt::format("duplicate field `{}`", it->second));
    Pending p;
    for (auto [key, field] :
         {std::pair{"from", &p.from}, std::pair{"to", &p.to}, std::pair{"notes", &p.notes}}) {
        auto it = v.find(key);
        if (it == v.end())
            return err(fmt::format("missing field `{}`", key));
        if (!it->is_string())
            return err(fmt::format("invalid type at `{}`", key));
        *field = it->get<std::string>();
    }
    if (auto it = v.find("notesByVersion"); it != v.end()) {
        auto list = read_version_notes_list(*it, parsed->duplicates, "/notesByVersion");
        if (!list)
            return err(std::move(list).error());
        p.notes_by_version = std::move(*list);
    }
    return p;
}

void read_pending_update(App& app) {
    const auto path = app_data_file(app, pending_update_file_name);
    if (!path)
        return;
    auto text = read_file(*path, max_state_file_bytes);
    if (!text)
        return delete_quietly(path);
    auto pending = parse_pending(*text);
    if (!pending)
        return delete_quietly(path);
    const std::string running = app.config().version;
    const bool installed = running == pending->to;
    if (installed)
        HVN_LOG_INFO(app_update_log_target, "App update: now running {} (was {})", running,
                     pending->from);
    else
        HVN_LOG_WARN(app_update_log_target, "App update: {} didn't install; still running {}",
                     pending->to, running);
    if (auto state = app.state<AppUpdateState>()) {
        std::lock_guard lock(state->lock);
        state->after_update =
            AfterUpdate{pending->to, pending->notes, pending->notes_by_version, installed};
    }
    delete_quietly(path);
}

namespace {

// What the main thread hands to the installer.
struct PreparedInstall {
    std::shared_ptr<AppUpdateState> state;
    std::optional<DownloadedPackage> package; // none: installed already, only started again
    std::optional<updater::InstallTarget> target;
    Pending pending;
};

Result<PreparedInstall, json> restart_checks(App& app);
Answer install_and_restart(App& app, PreparedInstall& prepared);

} // namespace

// The checks, the pending note and closing the pedal happen on the main thread at once; the
// installer (an authorisation prompt and a package install, up to half an hour) runs on the
// blocking pool and answers from there.
void app_update_restart(App& app, Call& call) {
    auto answered = restart_checks(app);
    if (!answered) {
        call.reply.fail(std::move(answered).error());
        return;
    }
    auto prepared = std::make_shared<PreparedInstall>(std::move(*answered));
    answer_from_blocking_pool(app.runtime(), std::make_shared<Call>(std::move(call)),
                              [&app, prepared] { return install_and_restart(app, *prepared); });
}

namespace {

Result<PreparedInstall, json> restart_checks(App& app) {
    auto connection = app.state<ConnectionState>();
    auto state = app.state<AppUpdateState>();
    if (!connection || !state)
        return err(json("No update is ready"));
    if (connection->firmware_update_running.load())
        return err(json("A firmware update is running. Restart when it has finished."));
    auto device = connection->open_device.try_lock();
    if (!device)
        return err(json("The app is talking to the pedal. Try again in a moment."));

    std::optional<DownloadedPackage> package;
    std::optional<updater::InstallTarget> target;
    std::optional<InstalledUpdate> installed;
    {
        std::lock_guard lock(state->lock);
        package = std::move(state->package);
        state->package.reset();
        target = state->platform.target;
        installed = state->installed;
    }
    if (!package && !installed)
        return err(json("No update is ready"));
    if (!package) {
        // The package went in at an earlier restart whose start failed: only the start is left,
        // and the note written for it is still in place.
        Pending pending;
        pending.from = app.config().version;
        pending.to = installed->version;
        (*device)->reset();
        device.reset();
        return PreparedInstall{state, std::nullopt, installed->target, std::move(pending)};
    }

    Pending pending;
    pending.from = app.config().version;
    pending.to = package->release.version;
    if (const auto offer = current_update_offer(*state)) {
        pending.notes = offer->notes;
        pending.notes_by_version = offer->notes_by_version;
    }
    if (auto written = write_pending(app, pending); !written)
        HVN_LOG_WARN(app_update_log_target,
                     "App update: couldn't note the update for the next start: {}",
                     written.error());

    (*device)->reset(); // closes the pedal
    device.reset();     // releases the device lock before the installer starts
    return PreparedInstall{state, std::move(*package), target, std::move(pending)};
}

Answer install_and_restart(App& app, PreparedInstall& prepared) {
    auto& state = prepared.state;
    const auto& target = prepared.target;
    const Pending& pending = prepared.pending;
    if (auto& package = prepared.package) {
        HVN_LOG_INFO(app_update_log_target, "App update: installing {}", pending.to);
        Status installed = target ? state->platform.installer.install(*target, package->bytes)
                                  : Status(err("this installation can't install updates itself"));
        if (!installed) {
            delete_quietly(app_data_file(app, pending_update_file_name));
            HVN_LOG_ERROR(app_update_log_target, "App update: the update didn't install: {}",
                          installed.error());
            {
                std::lock_guard lock(state->lock);
                state->package = std::move(package);
            }
            return err(json("The update couldn't start: " + installed.error()));
        }
        // From here the package is on the disk: a later restart only starts it.
        std::lock_guard lock(state->lock);
        state->installed = InstalledUpdate{*target, pending.to};
    }
    // A restart that works does not come back; one that fails leaves the new version installed
    // and the pending note in place, so the next start, by hand, shows the after-update note,
    // and a later restart tries the start again.
    if (auto restarted = state->platform.restart(*target); !restarted) {
        HVN_LOG_ERROR(app_update_log_target,
                      "App update: {} is installed, but the app couldn't start it: {}", pending.to,
                      restarted.error());
        return err(json(fmt::format(
            "v{} is installed, but the app couldn't start it. Close the app and start it again.",
            pending.to)));
    }
    return json(nullptr);
}

} // namespace

} // namespace hvn
