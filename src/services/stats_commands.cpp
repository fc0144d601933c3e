// The statistics commands of the page and the record of the update module's results.
#include "services/stats_commands.hpp"

#include <algorithm>
#include <array>

#include "services/stats.hpp"
#include "shell/command.hpp"
#include "shell/log.hpp"
#include "shell/text.hpp"

namespace hvn {

// ---- Records from the page ----

namespace {

// The message names the larger allowed count: a FlashRecord array of 5 values reads "invalid
// length 5, expected struct FlashRecord with 7 elements", although 6 would be enough.
std::string invalid_length(std::size_t got, const char* record, std::size_t fields) {
    return fmt::format("invalid length {}, expected struct {} with {} elements", got, record,
                       fields);
}

std::string not_a_record(const json& v, const char* record) {
    return "invalid type: " + describe_unexpected(v) + ", expected struct " + record;
}

// The record's field `name` (object form) or value `index` (array form); none when absent.
std::optional<ArgValue> record_field(const ArgValue& a, std::string_view name, std::size_t index) {
    // An array is read by position, so only trailing values can be left out. In an object the name
    // decides, and a field that is there with null counts as present and goes on to read_value.
    if (a.v.is_array())
        return index < a.v.size() ? std::optional<ArgValue>(a.item(index)) : std::nullopt;
    if (!a.v.contains(name))
        return std::nullopt;
    return a.child(std::string(name));
}

// Reads one required field. `out` is written only after the value has been read, so a failure
// leaves it as it was. Absence is an error here, so callers ask record_field first when a field
// may be missing.
template <class T>
Status take(const ArgValue& a, std::string_view name, std::size_t index, T& out) {
    auto f = record_field(a, name, index);
    if (!f)
        return err("missing field `" + std::string(name) + "`");
    auto r = read_value<T>(*f);
    if (!r)
        return err(std::move(r).error());
    out = std::move(*r);
    return {};
}

// Checks the outer shape before a field is read. The length limits apply to arrays alone; an
// object that lacks a required field is caught later by take.
Status record_form(const ArgValue& a, const char* record, std::size_t min_fields,
                   std::size_t max_fields) {
    if (a.v.is_array()) {
        if (a.v.size() < min_fields || a.v.size() > max_fields)
            return err(invalid_length(a.v.size(), record, max_fields));
        return {};
    }
    if (!a.v.is_object())
        return err(not_a_record(a.v, record));
    if (auto d = a.duplicate())
        return err("duplicate field `" + *d + "`");
    return {};
}

} // namespace

// The array form needs both values, since its limits are 2 and 2, while an object may leave out
// buildId.
Result<StatsPedal> FromArg<StatsPedal>::read(const ArgValue& a) {
    if (auto s = record_form(a, "StatsPedal", 2, 2); !s)
        return err(s.error());
    StatsPedal p;
    if (auto s = take(a, "firmwareVersion", 0, p.firmware_version); !s)
        return err(s.error());
    // Absence leaves build_id at its default, but a buildId that is present and can't be read
    // fails the whole record.
    if (record_field(a, "buildId", 1))
        if (auto s = take(a, "buildId", 1, p.build_id); !s)
            return err(s.error());
    return p;
}

// The fields are read in the order of the array form, and each step runs only while the status is
// good, so the error names the first field that fails.
Result<FlashRecord> FromArg<FlashRecord>::read(const ArgValue& a) {
    if (auto s = record_form(a, "FlashRecord", 6, 7); !s)
        return err(s.error());
    FlashRecord r;
    Status s = take(a, "fromVersion", 0, r.from_version);
    if (s)
        s = take(a, "toVersion", 1, r.to_version);
    if (s)
        s = take(a, "imageSha256", 2, r.image_sha256);
    if (s)
        s = take(a, "result", 3, r.result);
    if (s)
        s = take(a, "step", 4, r.step);
    if (s)
        s = take(a, "durationSeconds", 5, r.duration_seconds);
    // The seventh value is optional: an array of 6 passes record_form and leaves `retried` at its
    // default.
    if (s && record_field(a, "retried", 6))
        s = take(a, "retried", 6, r.retried);
    if (!s)
        return err(s.error());
    return r;
}

// ---- Commands ----

namespace {

// stats_record_flash stores a result outside this list as "failed", so the event still counts.
constexpr std::array<std::string_view, 8> flash_results = {
    "ok",      "timeout",     "severalDuziro", "noAccess", "updateModeDriver",
    "noPedal", "writeFailed", "failed"};
// A step outside this list has no such fallback: the event is dropped with a warning.
constexpr std::array<std::string_view, 6> flash_steps = {"drivers", "download", "detach",
                                                         "write",   "restart",  "verify"};
constexpr std::array<std::string_view, 4> app_update_results = {"installed", "downloadFailed",
                                                                "signatureRefused", "cancelled"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// The error is already the JSON that missing_state builds, so the handlers pass it on unchanged,
// while they wrap the plain text of read_args in json themselves.
Result<std::shared_ptr<StatsState>, json> stats_state(const App& app, std::string_view field,
                                                      std::string_view cmd) {
    if (auto s = app.state<StatsState>())
        return s;
    return err(missing_state(field, cmd));
}

Answer stats_status(App& app, const Call& call) {
    auto state = stats_state(app, "state", call.cmd);
    if (!state)
        return err(std::move(state).error());
    std::optional<bool> consent;
    {
        std::lock_guard lock((*state)->file_mutex);
        consent = (*state)->file.consent;
    }
    json j = json::object();
    j["available"] = build_has_server(app.config());
    // Consent has three states: null tells the page that no choice is held, which is not the same
    // as false.
    j["consent"] = json_or_null(consent);
    return j;
}

struct ConsentArgs {
    bool on = false;
    static constexpr auto fields() { return std::tuple{arg_field("on", &ConsentArgs::on)}; }
};

struct StatsPedalArgs {
    std::optional<StatsPedal> pedal;
    static constexpr auto fields() {
        return std::tuple{arg_field("pedal", &StatsPedalArgs::pedal)};
    }
};

struct FlashRecordArgs {
    FlashRecord record{};
    static constexpr auto fields() {
        return std::tuple{arg_field("record", &FlashRecordArgs::record)};
    }
};

// The choice is applied in memory first and saved second. The two directions treat a failed save
// differently: on is taken back, off stays in force for this run.
Answer stats_set_consent(App& app, const Call& call) {
    auto args = read_args<ConsentArgs>(call);
    if (!args)
        return err(json(args.error()));
    const bool on = args->on;
    if (!build_has_server(app.config()))
        return err(json("This build sends no usage statistics"));
    auto state = stats_state(app, "state", call.cmd);
    if (!state)
        return err(std::move(state).error());
    StatsState& st = **state;
    std::optional<bool> consent_before;
    std::optional<std::string> id_before;
    std::optional<std::string> id_made;
    {
        std::lock_guard lock(st.file_mutex);
        StatsFile& f = st.file;
        // Both old values are kept so that a failed save can put them back.
        consent_before = f.consent;
        id_before = f.install_id;
        if (on) {
            f.consent = true;
            // An id that exists is kept, so turning statistics on twice doesn't make a second
            // install. id_made is set only when this call created the id.
            if (!f.install_id)
                id_made = f.install_id = new_install_id();
        } else {
            // Turning off empties the queue and forgets the last report, so a later install id is
            // due for a report at once. The id itself moves to pending_delete, from which the next
            // sync pass asks the server to delete its data.
            f.consent = false;
            f.queue.clear();
            f.last_report.reset();
            if (f.install_id) {
                f.pending_delete = std::move(f.install_id);
                // A moved-from optional still holds a value, so without the reset the file would
                // seem to have an install id.
                f.install_id.reset();
            }
        }
    }
    auto saved = save_stats_file(st);
    // Statistics already on were stored so: only a change to on has to reach the file first.
    if (on && !saved && consent_before != true) {
        // The next start would not know of it: nothing may be sent in its name now.
        {
            std::lock_guard lock(st.file_mutex);
            // The mutex was free during the save, so another call may have changed the choice. The
            // old values return only if consent and id are still the ones this call left; if
            // consent was turned off meanwhile, that choice stands.
            if (st.file.consent == true && st.file.install_id == (id_made ? id_made : id_before)) {
                st.file.consent = consent_before;
                st.file.install_id = id_before;
            }
        }
        return err(
            json(fmt::format("Usage statistics stay off, because the choice could not be saved: {}",
                             saved.error())));
    }
    HVN_LOG_INFO(stats_log_target, "Usage statistics turned {}", on ? "on" : "off");
    // Needed for both choices: after on the pass can send the first install report, after off it
    // sends the deletion.
    start_stats_sync_after_consent(app);
    // Off holds in this run whether or not it was stored: nothing is queued or reported from now.
    if (!on && !saved)
        return err(json(fmt::format("Usage statistics are off until the app closes, because the "
                                    "choice could not be saved: {}",
                                    saved.error())));
    return json(nullptr);
}

// The pedal is kept in memory and not saved here. An empty one replaces the one held, so the next
// install report lists no device. Setting it starts no sync; run_pass copies it when a report is
// due.
Answer stats_set_pedal(App& app, const Call& call) {
    auto state = stats_state(app, "state", call.cmd);
    if (!state)
        return err(std::move(state).error());
    auto args = read_args<StatsPedalArgs>(call);
    if (!args)
        return err(json(args.error()));
    std::lock_guard lock((*state)->pedal_mutex);
    (*state)->pedal = std::move(args->pedal);
    return json(nullptr);
}

Answer stats_record_flash(App& app, const Call& call) {
    auto args = read_args<FlashRecordArgs>(call);
    if (!args)
        return err(json(args.error()));
    // No server and no consent are not errors: the page may report each flash and gets null back.
    // Arguments that can't be read are refused before this.
    if (!build_has_server(app.config()))
        return json(nullptr);
    auto state = stats_state(app, "state", call.cmd);
    if (!state)
        return err(std::move(state).error());
    StatsState& st = **state;
    const FlashRecord& r = args->record;
    const std::string result = among(flash_results, r.result) ? r.result : "failed";
    {
        std::lock_guard lock(st.file_mutex);
        // Consent is tested under the same lock as the push. Otherwise statistics could be turned
        // off in between, and the event would land in a queue that was just cleared.
        if (st.file.consent != true)
            return json(nullptr);
        if (among(flash_steps, r.step)) {
            const std::string today = day_from_unix_seconds(unix_seconds_now());
            push_stats_event(st.file,
                             FirmwareFlashEvent{today, r.from_version, r.to_version,
                                                ascii_lower(r.image_sha256), result, r.step,
                                                r.duration_seconds, r.retried},
                             today);
        }
    }
    // The step is tested again here so that the warning is logged after the mutex is released.
    if (!among(flash_steps, r.step)) {
        HVN_LOG_WARN(stats_log_target, "Usage statistics: unknown flash step {}", r.step);
        return json(nullptr);
    }
    (void)save_stats_file(st);
    // Tests the mapped result, so an unknown one counts as a failure too. An "ok" event stays
    // queued until a pass sends an install report or is asked for events.
    if (result != "ok")
        start_stats_sync_after_flash(app);
    return json(nullptr);
}

} // namespace

// Follows stats_record_flash with two differences: an unknown result is dropped instead of being
// stored as "failed", and no sync is started, so the event waits for a later batch. Each reason
// not to record ends in a plain return, as the caller gets no result.
void record_app_update_result(App& app, const std::string& from_version,
                              const std::string& to_version, const std::string& result) {
    if (!build_has_server(app.config()))
        return;
    auto state = app.state<StatsState>();
    if (!state)
        return;
    {
        std::lock_guard lock(state->file_mutex);
        // Tested under the lock that also covers the push, for the same reason as in
        // stats_record_flash.
        if (state->file.consent != true)
            return;
        if (among(app_update_results, result)) {
            const std::string today = day_from_unix_seconds(unix_seconds_now());
            push_stats_event(state->file, AppUpdateEvent{today, from_version, to_version, result},
                             today);
        }
    }
    if (!among(app_update_results, result)) {
        HVN_LOG_WARN(stats_log_target, "Usage statistics: unknown app update result {}", result);
        return;
    }
    (void)save_stats_file(*state);
}

// The argument specs come from the same structs that the handlers read, so a changed field reaches
// both. stats_status takes no arguments and has none.
void register_stats_commands(CommandTable& table) {
    table.add({"stats_status", Form::main, answering(stats_status)});
    table.add(
        {"stats_set_consent", Form::main, answering(stats_set_consent), arg_specs<ConsentArgs>()});
    table.add(
        {"stats_set_pedal", Form::main, answering(stats_set_pedal), arg_specs<StatsPedalArgs>()});
    table.add({"stats_record_flash", Form::main, answering(stats_record_flash),
               arg_specs<FlashRecordArgs>()});
}

} // namespace hvn
