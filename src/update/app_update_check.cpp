// The update check: the channels' update files, the staged rollout and the signed catalogue
// decide which newer release, if any, is offered.
#include <fmt/format.h>

#include "firmware/firmware.hpp"
#include "shell/download_client.hpp"
#include "shell/log.hpp"
#include "shell/server.hpp"
#include "update/app_update.hpp"
#include "update/app_update_file.hpp"
#include "update/app_update_parts.hpp"
#include "update/app_update_version.hpp"

namespace hvn {

namespace {

// The order settles ties: choose_offer replaces its best only with a newer version, so a version
// found in both the stable and the beta file is offered as stable.
constexpr ReleaseChannel all_channels[] = {ReleaseChannel::stable, ReleaseChannel::staged,
                                           ReleaseChannel::beta};

struct ReadFile {
    ReleaseChannel channel;
    UpdateFile file;
};

std::string trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// Without a usable key the check ends before it downloads anything.
bool has_updater_key(const AppConfig& config) {
    const std::string key = trimmed(config.updater_pubkey);
    return !key.empty() && config.updater_pubkey != updater_key_placeholder;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += sep;
        out += p;
    }
    return out;
}

// All that choose_offer weighs besides the update files. It is gathered beforehand, so the choice
// itself does no reading or downloading.
struct Inputs {
    std::string running;
    std::optional<std::string> skipped;
    std::optional<std::string> platform_key;
    std::uint8_t rollout_number = 0;
    bool beta = false;
    std::optional<std::vector<RolloutRelease>> rollout;
    std::vector<AppRelease> catalogue;
};

// Whether the rollout, the beta choice and the skip let a release that is not a security
// release through.
bool passes_holds(const ReadFile& f, const Inputs& in) {
    if (f.channel == ReleaseChannel::beta && !in.beta)
        return false;
    const RolloutRelease* entry = nullptr;
    // A missing rollout and an empty one count alike: no release has an entry.
    if (in.rollout && !in.rollout->empty()) {
        for (const auto& r : *in.rollout)
            if (r.kind == "app" && r.version == f.file.version) {
                entry = &r;
                break;
            }
    }
    if (entry) {
        // A pause holds the listed version back in whichever channel it appears, stable included.
        if (entry->paused)
            return false;
        // With a share of 25, the rollout numbers 0 to 24 pass and 25 doesn't; a share of 0 lets
        // nobody through.
        if (f.channel == ReleaseChannel::staged && !(in.rollout_number < entry->share))
            return false;
    } else if (f.channel == ReleaseChannel::staged) {
        // A staged release without an entry is held, so a rollout that couldn't be read never
        // widens its audience. Stable and beta releases need no entry.
        return false;
    }
    // The skip matches one exact version; the next release is offered again.
    return !(in.skipped && *in.skipped == f.file.version);
}

UpdateOffer make_offer(const ReadFile& f, bool security, const Inputs& in) {
    UpdateOffer offer;
    offer.version = f.file.version;
    offer.channel = f.channel;
    offer.notes = f.file.notes;
    offer.notes_by_version =
        history_notes_between(f.file.history, in.running, f.file.version, in.catalogue);
    offer.firmware = f.file.firmware;
    offer.security = security;
    // Without a platform key, or a package for it in the file, the offer stays not installable
    // with an empty address, and check_with_lock publishes it as manual.
    if (in.platform_key)
        if (const PlatformEntry* entry = f.file.platform(*in.platform_key)) {
            offer.installable = true;
            offer.package_url = entry->url;
            offer.file = file_name_of(entry->url);
        }
    return offer;
}

// Picks the newest version that survives the tests. Running 1.2.0 with stable 1.3.0 and staged
// 1.4.0 at share 10, rollout number 40 gets 1.3.0 and number 5 gets 1.4.0.
std::optional<UpdateOffer> choose_offer(const std::vector<ReadFile>& files, const Inputs& in) {
    std::optional<UpdateOffer> best;
    for (const auto& f : files) {
        const AppRelease* listed = nullptr;
        for (const auto& r : in.catalogue)
            if (r.version == f.file.version) {
                listed = &r;
                break;
            }
        // Tested before the security flag, so a withdrawn release is dropped even if it is a
        // security one.
        if (listed && listed->withdrawn)
            continue;
        // A security release goes past the rollout, the beta choice and the skip, but must still
        // be newer than the running version. With an empty catalogue no release counts as one.
        const bool security = listed && listed->security;
        if (!is_newer_version(f.file.version, in.running))
            continue;
        if (!security && !passes_holds(f, in))
            continue;
        if (!best || is_newer_version(f.file.version, best->version))
            best = make_offer(f, security, in);
    }
    return best;
}

void end_with_failure(App& app, bool was_ready, const std::string& why) {
    HVN_LOG_WARN(app_update_log_target, "App update: check failed: {}", why);
    // A package that is ready stays on offer; the failure is then only logged.
    if (!was_ready)
        publish_update_status(app, update_status::CheckFailed{why});
}

// Steps after the lock: everything the check needs, then the outcome.
void check_with_lock(App& app, AppUpdateState& state, bool was_ready) {
    if (!has_updater_key(app.config()))
        return end_with_failure(app, was_ready, "this build has no updater key");
    const auto base = server_base_url(app);
    if (!base)
        return end_with_failure(app, was_ready, "this build has no HVN server");

    Inputs in;
    in.beta = beta_releases_enabled(app);

    std::vector<ReadFile> files;
    std::vector<std::string> errors;
    // One unreadable channel file doesn't end the check. It fails only if none could be read, and
    // then reports all the reasons together.
    for (ReleaseChannel channel : all_channels) {
        if (channel == ReleaseChannel::beta && !in.beta)
            continue;
        const std::string url = *base + "/" + std::string(release_channel_file(channel));
        auto body = download_bytes(app.config(), url, update_file_timeout, max_update_file_bytes);
        Result<UpdateFile> file =
            body ? read_update_file(*body) : Result<UpdateFile>(err(std::move(body).error()));
        if (!file) {
            HVN_LOG_INFO(app_update_log_target, "App update: {}: {}", release_channel_name(channel),
                         file.error());
            errors.push_back(std::move(file).error());
            continue;
        }
        files.push_back({channel, std::move(*file)});
    }
    if (files.empty())
        return end_with_failure(app, was_ready, join(errors, "; "));

    auto channels = app.state<ChannelsState>();
    const auto rollout_body = download_bytes(app.config(), *base + "/rollout.json",
                                             update_file_timeout, max_update_file_bytes);
    // The download's result is handed on even when it failed. Without the channels state the
    // rollout stays unset, which holds staged releases back.
    if (channels)
        in.rollout = apply_rollout_file(app, *channels, rollout_body);

    // Remembered for the end: without the catalogue a withdrawn release can't be recognised, so
    // the offer is shown but not fetched unasked.
    bool catalogue_read = false;
    auto firmware = app.state<FirmwareState>();
    Result<VerifiedCatalogue> catalogue =
        firmware
            ? fetch_catalogue(app, firmware->catalogue_seen_lock, firmware->catalogue_trust, *base)
            : Result<VerifiedCatalogue>(err("the firmware state is missing"));
    if (catalogue) {
        in.catalogue = catalogue->apps;
        catalogue_read = true;
    } else {
        HVN_LOG_WARN(app_update_log_target,
                     "App update: no catalogue, so no withdrawn or security versions known: {}",
                     catalogue.error());
    }

    // Read after the downloads, so a skip saved while they ran still counts.
    in.running = app.config().version;
    in.skipped = load_update_settings(app).skipped;
    if (const auto kind = install_kind(state))
        in.platform_key = std::string(updater::platform_key(*kind));
    if (channels)
        in.rollout_number = rollout_number(app, *channels);

    const std::optional<UpdateOffer> offer = choose_offer(files, in);
    if (!offer) {
        HVN_LOG_INFO(app_update_log_target, "App update: up to date ({})", in.running);
        // Also reached with a package ready, for example when its release has since been
        // withdrawn; the package goes before the page is told.
        drop_update_download(state);
        publish_update_status(app, update_status::UpToDate{});
        return;
    }
    HVN_LOG_INFO(app_update_log_target, "App update: {} available ({}{})", offer->version,
                 release_channel_name(offer->channel), offer->security ? ", security" : "");
    // The version on offer is already downloaded, so package and status are left alone. Another
    // version falls through and replaces it.
    if (was_ready) {
        const auto held = current_update_offer(state);
        if (held && held->version == offer->version)
            return;
    }
    drop_update_download(state);
    if (!offer->installable) {
        // Tells two cases apart: the release lacks a package for this kind of installation, or the
        // installation has no kind that can be updated.
        const char* why = in.platform_key ? "this release has no package of this kind"
                                          : "this installation can't update itself";
        publish_update_status(app, update_status::Manual{*offer, why, std::nullopt});
        return;
    }
    publish_update_status(app, update_status::Available{*offer});
    if (!catalogue_read) {
        HVN_LOG_INFO(app_update_log_target,
                     "App update: no catalogue, so {} isn't downloaded automatically",
                     offer->version);
        return;
    }
    // Read again here, so a change of the setting made during the check is respected.
    if (load_update_settings(app).auto_download)
        spawn_update_download(app, *offer);
}

// Each run sets the next timer only once its check has ended, so a slow check pushes the next one
// back and timed checks don't pile up. The lambdas hold `app` by reference, so it must outlive
// them.
void schedule_check(App& app, std::chrono::milliseconds delay) {
    // The timer fires on a worker; the check waits on the network, so it runs on the pool.
    app.runtime().after(delay, [&app] {
        (void)app.runtime().spawn_blocking([&app] {
            run_update_check(app);
            if (auto state = app.state<AppUpdateState>())
                schedule_check(app, state->timings.check_interval);
        });
    });
}

} // namespace

namespace {

// One complete check; the caller holds the check lock.
void check_in_turn(App& app, AppUpdateState& state) {
    bool was_ready = false;
    {
        // Reading the status and showing "checking" is one step, so no download can start
        // between them unseen.
        std::lock_guard order(state.publish_lock);
        // Unlocked by hand before the view is sent, because building the view takes this lock
        // again. The status is set directly since publish_update_status would lock publish_lock a
        // second time.
        std::unique_lock lock(state.lock);
        // A running download is left undisturbed: the check ends without changing anything.
        if (std::holds_alternative<update_status::Downloading>(state.status))
            return;
        // "Ready" stays on show during the check, so the page can keep offering the restart.
        was_ready = std::holds_alternative<update_status::Ready>(state.status);
        if (!was_ready) {
            state.status = update_status::Checking{};
            lock.unlock();
            emit_update_view(app, state);
        }
    }
    // Called after publish_lock is released, as publishing the outcome takes it.
    check_with_lock(app, state, was_ready);
}

} // namespace

void run_update_check(App& app) {
    auto state = app.state<AppUpdateState>();
    if (!state)
        return;
    // A caller that had to wait then runs a full check of its own.
    FairLock::Guard one_at_a_time(state->check_lock);
    check_in_turn(app, *state);
}

void start_update_check_task(App& app) {
    auto state = app.state<AppUpdateState>();
    if (!state)
        return;
    schedule_check(app, state->timings.first_check);
}

// While a download is running no check is made, and the answer is simply the current view.
Answer app_update_check_now(App& app) {
    auto state = app.state<AppUpdateState>();
    if (!state)
        return err(json("Failed to lock state"));
    // The view is taken before the next waiting check begins, so it shows this check's outcome.
    FairLock::Guard one_at_a_time(state->check_lock);
    check_in_turn(app, *state);
    return build_update_view(app, *state);
}

} // namespace hvn
