/*
 * Turns the shared update status into the JSON view the page shows, and carries out the page's
 * update commands. publish_update_status stores a new status in AppUpdateState and sends the page
 * a view built afresh from that state and the settings file. The settings commands rewrite
 * "app-update.json" on the blocking pool, then act on the current offer and answer with a new
 * view. AppUpdateState has to be registered with the App before setup_app_update runs, because
 * without it no check is ever scheduled.
 */
#include "update/app_update.hpp"

#include <fmt/format.h>

#include "shell/args.hpp"
#include "shell/blocking.hpp"
#include "shell/command.hpp"
#include "shell/file_io.hpp"
#include "shell/log.hpp"
#include "update/app_update_parts.hpp"
#include "update/app_update_version.hpp"

namespace hvn {

namespace {

// Merges several lambdas into one callable for std::visit. A visit without a catch-all lambda
// stops compiling when the variant gains a type that none of them accepts.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

json UpdateOffer::to_json() const {
    json j = json::object();
    j["version"] = version;
    j["channel"] = std::string(release_channel_json_name(channel));
    j["notes"] = notes;
    j["notesByVersion"] = version_notes_json(notes_by_version);
    j["firmware"] = json_or_null(firmware);
    j["security"] = security;
    j["file"] = file;
    j["installable"] = installable;
    return j;
}

// Writes a "state" tag and, beside it, only the fields that this state carries, so a reader has to
// look at the tag first.
json status_json(const AppUpdateStatus& status) {
    using namespace update_status;
    json j = json::object();
    std::visit(Overloaded{
                   [&](const Idle&) { j["state"] = "idle"; },
                   [&](const Checking&) { j["state"] = "checking"; },
                   [&](const UpToDate&) { j["state"] = "upToDate"; },
                   [&](const CheckFailed& s) {
                       j["state"] = "checkFailed";
                       j["why"] = s.why;
                   },
                   [&](const Available& s) {
                       j["state"] = "available";
                       j["offer"] = s.offer.to_json();
                   },
                   [&](const Downloading& s) {
                       j["state"] = "downloading";
                       j["offer"] = s.offer.to_json();
                       j["done"] = s.done;
                       j["total"] = json_or_null(s.total);
                   },
                   [&](const Ready& s) {
                       j["state"] = "ready";
                       j["offer"] = s.offer.to_json();
                   },
                   [&](const Refused& s) {
                       j["state"] = "refused";
                       j["version"] = s.version;
                   },
                   [&](const Failed& s) {
                       j["state"] = "failed";
                       j["offer"] = s.offer.to_json();
                       j["why"] = s.why;
                   },
                   [&](const Manual& s) {
                       j["state"] = "manual";
                       j["offer"] = s.offer.to_json();
                       j["why"] = s.why;
                       j["command"] = json_or_null(s.command);
                   },
               },
               status);
    return j;
}

// The pointer leads into `status` itself: it is good only while that object lives and keeps its
// value, so for the shared status the state lock must be held. The catch-all lambda loses to an
// exact match; a new status type with an offer needs its own line here, or it silently counts as
// having none.
const UpdateOffer* status_offer(const AppUpdateStatus& status) {
    using namespace update_status;
    return std::visit(Overloaded{
                          [](const Available& s) -> const UpdateOffer* { return &s.offer; },
                          [](const Downloading& s) -> const UpdateOffer* { return &s.offer; },
                          [](const Ready& s) -> const UpdateOffer* { return &s.offer; },
                          [](const Failed& s) -> const UpdateOffer* { return &s.offer; },
                          [](const Manual& s) -> const UpdateOffer* { return &s.offer; },
                          [](const auto&) -> const UpdateOffer* { return nullptr; },
                      },
                      status);
}

json AfterUpdate::to_json() const {
    json j = json::object();
    j["version"] = version;
    j["notes"] = notes;
    j["notesByVersion"] = version_notes_json(notes_by_version);
    j["installed"] = installed;
    return j;
}

json UpdateSettings::to_json() const {
    json j = json::object();
    j["autoDownload"] = auto_download;
    j["skipped"] = json_or_null(skipped);
    return j;
}

// Takes the next ticket and sleeps until it is served. With both counters at 0, the first caller
// draws 0 and enters at once; a second draws 1 and waits until the first guard's destructor raises
// serving_ to 1.
FairLock::Guard::Guard(FairLock& lock) : lock_(lock) {
    std::unique_lock l(lock_.mutex_);
    const std::uint64_t ticket = lock_.next_ticket_++;
    lock_.cv_.wait(l, [&] { return lock_.serving_ == ticket; });
}

FairLock::Guard::~Guard() {
    {
        std::lock_guard l(lock_.mutex_);
        ++lock_.serving_;
    }
    // Wakes every waiter, because only the one holding the next ticket may go on. Waking a single
    // thread could pick another, which would sleep again while the right one is never told.
    lock_.cv_.notify_all();
}

// The target found here decides whether updates can be installed at all: without one, install_kind
// has no answer and a newer release ends as a manual update.
AppUpdateState::AppUpdateState() {
    platform.target = updater::decide_install_target(updater::probe_running_installation());
}

std::optional<std::filesystem::path> app_data_file(const App& app, std::string_view name) {
    auto dir = app.paths().app_data_dir();
    if (!dir)
        return std::nullopt;
    return *dir / std::string(name);
}

// One bad value discards the whole file, not just that key: {"autoDownload": false, "skipped": 5}
// gives automatic downloads on and nothing skipped. A key given twice does the same, while a
// missing key merely keeps its default.
UpdateSettings parse_update_settings(std::string_view text) {
    auto parsed = read_json_noting(text);
    if (!parsed || !parsed->value.is_object() || !parsed->duplicates.empty())
        return {};
    const json& v = parsed->value;
    UpdateSettings settings;
    if (auto it = v.find("autoDownload"); it != v.end()) {
        if (!it->is_boolean())
            return {};
        settings.auto_download = it->get<bool>();
    }
    // Null is accepted and means that no version is skipped.
    if (auto it = v.find("skipped"); it != v.end()) {
        if (it->is_string())
            settings.skipped = it->get<std::string>();
        else if (!it->is_null())
            return {};
    }
    return settings;
}

// Reads without taking the settings lock, and falls back to the defaults when the folder or the
// file can't be read.
UpdateSettings load_update_settings(const App& app) {
    const auto path = app_data_file(app, app_update_file_name);
    if (!path)
        return {};
    const auto text = read_file(*path, max_state_file_bytes);
    if (!text)
        return {};
    return parse_update_settings(*text);
}

// The answer has three forms: none asks the caller to try again, an empty Status means saved, and
// an error is final. With `last` set, none is never returned.
std::optional<Status> try_change_update_settings(const App& app,
                                                 const std::function<void(UpdateSettings&)>& change,
                                                 bool last) {
    const auto path = app_data_file(app, app_update_file_name);
    if (!path)
        return Status(err(std::string("no app data folder")));
    auto written = update_file_durably(
        *path,
        [&](const Result<std::string, FileError>& read) -> std::optional<std::string> {
            // A failed read starts from the defaults, so the change is still stored. The object is
            // written out anew from UpdateSettings, so keys it doesn't know are not kept.
            UpdateSettings settings = read ? parse_update_settings(*read) : UpdateSettings{};
            change(settings);
            return settings.to_json().dump();
        },
        std::chrono::milliseconds(0));
    // A wait of zero was asked for above, so the waiting between tries is left to the caller and
    // its `last` flag.
    if (written)
        return Status();
    if (written.error().code == held_by_another_writer && !last)
        return std::nullopt;
    return Status(err(written.error().os_text()));
}

std::optional<updater::InstallKind> install_kind(const AppUpdateState& state) {
    if (!state.platform.target)
        return std::nullopt;
    return state.platform.target->kind;
}

// Hands out a copy, so the caller can examine it without the lock; the shared status may have
// moved on by then.
AppUpdateStatus current_update_status(AppUpdateState& state) {
    std::lock_guard lock(state.lock);
    return state.status;
}

std::optional<UpdateOffer> current_update_offer(AppUpdateState& state) {
    std::lock_guard lock(state.lock);
    // The offer is copied while the lock is still held, since the pointer leads into the shared
    // status.
    if (const UpdateOffer* offer = status_offer(state.status))
        return *offer;
    return std::nullopt;
}

// The caller must not hold state.lock: it is taken here twice, and a std::mutex can't be locked
// again by its owner. The settings file is read before the lock, so disk access doesn't hold up
// other threads.
json build_update_view(const App& app, AppUpdateState& state) {
    const UpdateSettings settings = load_update_settings(app);
    std::optional<AfterUpdate> note;
    {
        // This lock ends with the block because current_update_status takes it again. Note and
        // status may therefore come from slightly different moments.
        std::lock_guard lock(state.lock);
        note = state.after_update;
    }
    const AppUpdateStatus status = current_update_status(state);
    const auto kind = install_kind(state);
    json view = json::object();
    view["available"] = true;
    view["debug"] = false;
    view["kind"] = kind ? json(std::string(updater::install_kind_name(*kind))) : json(nullptr);
    view["autoDownload"] = settings.auto_download;
    view["skipped"] = json_or_null(settings.skipped);
    view["status"] = status_json(status);
    view["afterUpdate"] = note ? note->to_json() : json(nullptr);
    return view;
}

void emit_update_view(App& app, AppUpdateState& state) {
    json view = build_update_view(app, state);
    // A window that can't be reached is only logged; the stored status stands, and the page can
    // still ask for it with app_update_state.
    try {
        app.emit(app_update_event, std::move(view));
    } catch (const std::exception& e) {
        HVN_LOG_WARN(app_update_log_target, "App update: couldn't tell the window: {}", e.what());
    }
}

void publish_update_status(App& app, AppUpdateStatus status) {
    auto state = app.state<AppUpdateState>();
    if (!state)
        return;
    // Held over both storing and sending. Otherwise two threads could store A then B but send
    // their views in the other order, leaving the page on the older status. The order is
    // publish_lock first, then lock; a caller may hold neither.
    std::lock_guard order(state->publish_lock);
    {
        // Released before the view is built, which locks it again.
        std::lock_guard lock(state->lock);
        state->status = std::move(status);
    }
    emit_update_view(app, *state);
}

namespace {

Result<std::shared_ptr<AppUpdateState>> update_state(const App& app) {
    auto state = app.state<AppUpdateState>();
    if (!state)
        return err("Failed to lock state");
    return state;
}

Answer app_update_state(App& app, const Call&) {
    auto state = update_state(app);
    if (!state)
        return err(json(state.error()));
    return build_update_view(app, **state);
}

// Loads, changes and saves the stored settings under their lock, then answers with `then`: on
// the blocking pool, in the order the calls came in, so the main thread never waits for another
// instance that is writing the file; one that holds it too long has the call refused.
void change_update_settings(App& app, Call& call, const std::shared_ptr<AppUpdateState>& state,
                            std::function<void(UpdateSettings&)> change,
                            std::function<Answer()> then) {
    // The call is moved into shared ownership because it outlives this function, so the caller
    // must not reply through its own `call` afterwards.
    answer_in_turn(app.runtime(), std::make_shared<Call>(std::move(call)), state->settings_turns,
                   other_writer_wait,
                   [&app, state, change = std::move(change),
                    then = std::move(then)](bool last) -> std::optional<Answer> {
                       {
                           // Keeps this process's settings writers apart; the block ends before
                           // `then` runs, so its file read and any status change happen without
                           // this lock.
                           auto guard = state->settings_lock.lock();
                           if (!guard)
                               return Answer(err(json("Failed to lock state")));
                           auto changed = try_change_update_settings(app, change, last);
                           // No answer yet: another instance is writing, and the change is left
                           // for a further try.
                           if (!changed)
                               return std::nullopt;
                           if (!*changed)
                               return Answer(err(json(changed->error())));
                       }
                       return then();
                   });
}

struct AutoDownloadArgs {
    bool on = false;
    static constexpr auto fields() { return std::tuple{arg_field("on", &AutoDownloadArgs::on)}; }
};

// An empty version clears the stored skip.
struct SkipArgs {
    std::optional<std::string> version;
    static constexpr auto fields() { return std::tuple{arg_field("version", &SkipArgs::version)}; }
};

void app_update_set_auto_download(App& app, Call& call) {
    auto args = read_args<AutoDownloadArgs>(call);
    if (!args)
        return call.reply.fail(json(args.error()));
    const bool on = args->on;
    auto state = update_state(app);
    if (!state)
        return call.reply.fail(json(state.error()));
    change_update_settings(
        app, call, *state, [on](UpdateSettings& settings) { settings.auto_download = on; },
        [&app, state = *state, on]() -> Answer {
            // Turning the setting on fetches an offer that is already waiting, rather than leaving
            // it until the next check. Turning it off only saves the choice; a download under way
            // goes on.
            if (on) {
                const AppUpdateStatus status = current_update_status(*state);
                if (const auto* available = std::get_if<update_status::Available>(&status))
                    spawn_update_download(app, available->offer);
            }
            return build_update_view(app, *state);
        });
}

void app_update_skip(App& app, Call& call) {
    auto args = read_args<SkipArgs>(call);
    if (!args)
        return call.reply.fail(json(args.error()));
    std::optional<std::string> version = args->version;
    // Refused before anything is written, so this command can't store text that is no version. An
    // empty version passes, as it clears the skip.
    if (version && !parse_app_version(*version))
        return call.reply.fail(json("Not a version"));
    auto state = update_state(app);
    if (!state)
        return call.reply.fail(json(state.error()));
    change_update_settings(
        app, call, *state, [version](UpdateSettings& settings) { settings.skipped = version; },
        [&app, state = *state, version]() -> Answer {
            if (version) {
                const auto offer = current_update_offer(*state);
                // Only the offer on show is withdrawn: skipping 1.4.0 while 1.5.0 is offered just
                // saves the setting. A security release stays offered, in line with choose_offer,
                // which ignores skips for those. Clearing a skip doesn't bring an offer back until
                // a check finds it again.
                if (offer && offer->version == *version && !offer->security) {
                    drop_update_download(*state);
                    publish_update_status(app, update_status::UpToDate{});
                }
            }
            return build_update_view(app, *state);
        });
}

Answer app_update_after_shown(App& app, const Call&) {
    // Calling this again, or without a note, changes nothing and still answers null.
    if (auto state = app.state<AppUpdateState>()) {
        std::lock_guard lock(state->lock);
        state->after_update.reset();
    }
    return json(nullptr);
}

} // namespace

void setup_app_update(App& app) {
    read_pending_update(app);
    // Only sets a timer, so start-up doesn't wait for the network.
    start_update_check_task(app);
}

// The check is a blocking task because it waits for the check lock and the network. Commands
// registered without `answering` receive the Call itself and reply through it, which lets the
// settings commands answer later from the pool.
void register_app_update_commands(CommandTable& table) {
    table.add({"app_update_state", Form::main, answering(app_update_state)});
    table.add({"app_update_check_now", Form::task,
               answering_blocking(without_arguments(app_update_check_now))});
    table.add({"app_update_download", Form::main, answering(app_update_download)});
    table.add({"app_update_cancel", Form::main, answering(app_update_cancel)});
    table.add({"app_update_restart", Form::main, app_update_restart});
    table.add({"app_update_set_auto_download", Form::main, app_update_set_auto_download,
               arg_specs<AutoDownloadArgs>()});
    table.add({"app_update_skip", Form::main, app_update_skip, arg_specs<SkipArgs>()});
    table.add({"app_update_after_shown", Form::main, answering(app_update_after_shown)});
}

} // namespace hvn
