// The download of the offered package through the updater service, its progress, its outcome
// and the two commands that start and cancel it.
#include <fmt/format.h>

#include "services/stats.hpp"
#include "shell/log.hpp"
#include "shell/server.hpp"
#include "shell/url.hpp"
#include "update/app_update.hpp"
#include "update/app_update_parts.hpp"
#include "update/app_update_version.hpp"

namespace hvn {

namespace {

// Publishes a status of the download task unless the task was aborted: the test and the change
// are one hold of the state lock, so an aborted task can never change the status afterwards.
bool publish_from_task(App& app, AppUpdateState& state, const CancelToken& token,
                       AppUpdateStatus status, std::optional<DownloadedPackage> package = {}) {
    // The publish lock is held across both the status change and the emit, so views leave in the
    // order in which the statuses changed. The state lock is nested inside it and released before
    // the emit.
    std::lock_guard order(state.publish_lock);
    {
        std::lock_guard lock(state.lock);
        if (token.cancelled())
            return false;
        // The package is stored in the same hold as the status, so nobody who takes the state lock
        // sees Ready without its bytes. A call without a package leaves the stored one alone.
        if (package)
            state.package = std::move(package);
        state.status = std::move(status);
    }
    emit_update_view(app, state);
    return true;
}

// Logs and records a failure, then publishes Failed. The status keeps the offer, which is what
// lets app_update_download start the same download again.
void fail_update_download(App& app, AppUpdateState& state, const CancelToken& token,
                          const UpdateOffer& offer, const std::string& running,
                          const std::string& why) {
    if (token.cancelled())
        return;
    HVN_LOG_WARN(app_update_log_target, "App update: download of {} failed: {}", offer.version,
                 why);
    record_app_update_result(app, running, offer.version, "downloadFailed");
    publish_from_task(app, state, token, update_status::Failed{offer, why});
}

// Body of the background task. It owns copies of the token and the offer, and each wait on the
// network is followed by a cancel test before its result is looked at, so a cancelled download
// isn't reported as failed.
void download_update(App& app, AppUpdateState& state, CancelToken token, UpdateOffer offer) {
    const std::string running = app.config().version;
    // This also catches a task that was cancelled before the pool got round to running it.
    if (!publish_from_task(app, state, token, update_status::Downloading{offer, 0, std::nullopt}))
        return;
    const auto fail = [&](const std::string& why) {
        fail_update_download(app, state, token, offer, running, why);
    };

    const auto base = server_base_url(app);
    if (!base)
        return fail("no HVN server");
    const std::string description = *base + "/" + std::string(release_channel_file(offer.channel));
    if (!url::parse(description))
        return fail(fmt::format("{} isn't a valid URL", description));

    std::optional<updater::InstallTarget> target;
    {
        // The target is copied out so that the state lock isn't held during the network work
        // below.
        std::lock_guard lock(state.lock);
        target = state.platform.target;
    }
    updater::Config config;
    config.pubkey = app.config().updater_pubkey;
    config.endpoints = {description};
    config.current_version = running;
    // Gives the updater the module's own version order.
    config.is_newer = [](const std::string& described, const std::string& current) {
        return is_newer_version(described, current);
    };
    if (target)
        config.target = std::string(updater::platform_key(target->kind));
    config.user_agent = "HVN-Configurator/" + running;
    config.extra_ca_file = app.config().extra_ca_file;
    auto updater = updater::Updater::build(std::move(config));
    if (!updater)
        return fail(updater.error());

    auto release = updater->check();
    if (token.cancelled())
        return;
    if (!release)
        return fail(release.error());
    // The outer result says whether the check worked, the inner optional whether it found a
    // release.
    if (!*release)
        return fail("the server no longer offers it");
    // The channel may have moved on since the offer was made. If 1.4.0 was offered and the server
    // now describes 1.5.0, the download fails instead of fetching a version the user wasn't shown.
    if ((*release)->version != offer.version)
        return fail(fmt::format("the server now offers {}", (*release)->version));

    UpdateProgress progress;
    auto bytes = updater->download(
        **release,
        [&](std::uint64_t length, std::optional<std::uint64_t> total) {
            // Chunks can arrive far more often than a view is worth sending, so on_chunk picks
            // which ones are published.
            if (progress.on_chunk(length, total))
                publish_from_task(app, state, token,
                                  update_status::Downloading{offer, progress.done(), total});
        },
        &token);
    if (token.cancelled())
        return;
    if (!bytes) {
        // A bad signature gets its own status. Refused carries only the version, not the offer, so
        // app_update_download has nothing to retry from and answers with an error.
        if (bytes.error().kind == updater::DownloadErrorKind::signature) {
            HVN_LOG_ERROR(app_update_log_target,
                          "App update: {} refused, its signature isn't HVN's: {}", offer.version,
                          bytes.error().message);
            record_app_update_result(app, running, offer.version, "signatureRefused");
            publish_from_task(app, state, token, update_status::Refused{offer.version});
            return;
        }
        return fail(bytes.error().message);
    }
    HVN_LOG_INFO(app_update_log_target, "App update: {} downloaded and verified ({} bytes)",
                 offer.version, bytes->size());
    publish_from_task(app, state, token, update_status::Ready{offer},
                      DownloadedPackage{std::move(**release), std::move(*bytes)});
}

} // namespace

// Adds a chunk and tells whether to publish. With a total of 5,000 the step is 50: chunks of 20
// bring it to 20 and 40 (silent), then 60 (sent), and the next one goes out at 120.
bool UpdateProgress::on_chunk(std::uint64_t length, std::optional<std::uint64_t> total) {
    done_ += length;
    bool send;
    if (total) {
        // Totals under 100 would divide to a step of 0; the minimum of 1 makes each non-empty
        // chunk count.
        const std::uint64_t step = std::max<std::uint64_t>(*total / 100, 1);
        send = done_ == *total || done_ - last_event_ >= step;
    } else {
        send = done_ - last_event_ >= unknown_size_progress_step;
    }
    if (send)
        last_event_ = done_;
    return send;
}

// Starts the task and returns at once. The status turns to Downloading only when the task runs, so
// a second call may pass the test below; it then cancels the first task's token and stores its
// own.
void spawn_update_download(App& app, const UpdateOffer& offer) {
    auto state = app.state<AppUpdateState>();
    if (!state)
        return;
    CancelToken token;
    {
        std::lock_guard lock(state->lock);
        if (std::holds_alternative<update_status::Downloading>(state->status))
            return;
        // The handle is stored before the task starts, so a drop in between reaches it.
        if (state->download_task)
            state->download_task->cancel();
        state->download_task = token;
    }
    (void)app.runtime().spawn_blocking(
        [&app, state, token, offer] { download_update(app, *state, token, offer); });
}

// Cancels under the same lock publish_from_task tests under, so no task can change the status
// after this returns. The status itself is left for the caller to replace.
void drop_update_download(AppUpdateState& state) {
    std::lock_guard lock(state.lock);
    if (state.download_task) {
        state.download_task->cancel();
        state.download_task.reset();
    }
    state.package.reset();
}

Answer app_update_download(App& app, const Call&) {
    auto state = app.state<AppUpdateState>();
    if (!state)
        return err(json("No update to download"));
    // A copy, so the offer pointed to below stays valid while spawn_update_download takes the
    // state lock.
    const AppUpdateStatus status = current_update_status(*state);
    if (const auto* available = std::get_if<update_status::Available>(&status)) {
        spawn_update_download(app, available->offer);
        return json(nullptr);
    }
    if (const auto* failed = std::get_if<update_status::Failed>(&status)) {
        spawn_update_download(app, failed->offer);
        return json(nullptr);
    }
    return err(json("No update to download"));
}

Answer app_update_cancel(App& app, const Call&) {
    auto state = app.state<AppUpdateState>();
    if (!state)
        return json(nullptr);
    const AppUpdateStatus status = current_update_status(*state);
    const auto* downloading = std::get_if<update_status::Downloading>(&status);
    if (!downloading)
        return json(nullptr);
    // The drop must come before Available is published, or the task could overwrite it with
    // Downloading. If the task reached Ready meanwhile, its package goes too and Available still
    // holds.
    drop_update_download(*state);
    record_app_update_result(app, app.config().version, downloading->offer.version, "cancelled");
    publish_update_status(app, update_status::Available{downloading->offer});
    return json(nullptr);
}

} // namespace hvn
