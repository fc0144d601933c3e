/*
 * Keeps the beta choice, the rollout number and the last valid staged list in one small JSON file,
 * and checks a newly fetched rollout file before it replaces that list. The strict readers at the
 * top stop at the first fault with an error text; parse_channels_file turns such an error into
 * defaults, validate_rollout_file into a refusal. Changes go through change_channels_file, which
 * hands the current contents to a callback under the lock shared with other instances. Callers
 * that change the file take the mutex in ChannelsState first and the file lock second, and new
 * writers must keep that order.
 */
#include "releases/release_channels.hpp"

#include <fmt/format.h>

#include "releases/firmware_catalogue.hpp"
#include "shell/args.hpp"
#include "shell/blocking.hpp"
#include "shell/command.hpp"
#include "shell/crypto.hpp"
#include "shell/file_io.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/random.hpp"

namespace hvn {

namespace {

std::string wrong(const json& v, const char* expected, const char* name) {
    return "invalid type: " + describe_unexpected(v) + ", expected " + expected + " at `" + name +
           "`";
}

// The pointer leads into `obj`, so it is good only while that value lives and stays unchanged. A
// member that is present but null gives a pointer to the null, not nullptr.
const json* member(const json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

Result<std::uint8_t> read_u8(const json& v, const char* name) {
    // A signed integer is let in only when it isn't negative, so the unsigned read below can't
    // wrap. 300 is then refused by the range test, -1 falls through to the signed branch to be
    // printed with its sign, and 1.5 or "7" ends as a type error.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        const auto n = v.get<std::uint64_t>();
        if (n > 255)
            return err(fmt::format("invalid value: integer `{}`, expected u8 at `{}`", n, name));
        return static_cast<std::uint8_t>(n);
    }
    if (v.is_number_integer())
        return err(fmt::format("invalid value: integer `{}`, expected u8 at `{}`",
                               v.get<std::int64_t>(), name));
    return err(wrong(v, "u8", name));
}

Result<RolloutRelease> read_release(const json& v) {
    if (!v.is_object())
        return err("invalid type: " + describe_unexpected(v) + ", expected struct RolloutRelease");
    RolloutRelease r;
    for (const char* name : {"kind", "version"}) {
        const json* m = member(v, name);
        if (!m)
            return err(fmt::format("missing field `{}`", name));
        if (!m->is_string())
            return err(wrong(*m, "a string", name));
        (std::string_view(name) == "kind" ? r.kind : r.version) = m->get<std::string>();
    }
    // An absent hash and a null one read the same here; whether a hash is needed depends on the
    // kind, which validate_rollout_file checks.
    if (const json* m = member(v, "sha256"); m && !m->is_null()) {
        if (!m->is_string())
            return err(wrong(*m, "a string", "sha256"));
        r.sha256 = m->get<std::string>();
    }
    const json* share = member(v, "share");
    if (!share)
        return err("missing field `share`");
    auto n = read_u8(*share, "share");
    if (!n)
        return err(n.error());
    r.share = *n;
    const json* paused = member(v, "paused");
    if (!paused)
        return err("missing field `paused`");
    if (!paused->is_boolean())
        return err(wrong(*paused, "a boolean", "paused"));
    r.paused = paused->get<bool>();
    return r;
}

Result<std::vector<RolloutRelease>> read_rollout_value(const json& v) {
    if (!v.is_object())
        return err("invalid type: " + describe_unexpected(v) + ", expected struct RolloutFile");
    const json* releases = member(v, "releases");
    if (!releases)
        return err("missing field `releases`");
    if (!releases->is_array())
        return err(wrong(*releases, "a sequence", "releases"));
    std::vector<RolloutRelease> out;
    // One bad release refuses the whole list, so a caller never works with part of a rollout. An
    // empty array is valid and means that nothing is staged.
    for (const auto& item : *releases) {
        auto r = read_release(item);
        if (!r)
            return err(std::move(r).error());
        out.push_back(std::move(*r));
    }
    return out;
}

// Writes the shape that read_rollout_value reads, so the stored copy passes through the same
// checks as a fetched one.
json rollout_json(const std::vector<RolloutRelease>& releases) {
    json list = json::array();
    for (const auto& r : releases)
        list.push_back(r.to_json());
    json j = json::object();
    j["releases"] = std::move(list);
    return j;
}

} // namespace

std::string_view release_channel_json_name(ReleaseChannel c) {
    switch (c) {
    case ReleaseChannel::stable:
        return "stable";
    case ReleaseChannel::staged:
        return "staged";
    case ReleaseChannel::beta:
        return "beta";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can still warn when a new channel is left out.
    return "stable";
}

std::string_view release_channel_name(ReleaseChannel c) {
    switch (c) {
    case ReleaseChannel::stable:
        return "Stable";
    case ReleaseChannel::staged:
        return "Staged";
    case ReleaseChannel::beta:
        return "Beta";
    }
    return "Stable";
}

std::string_view release_channel_file(ReleaseChannel c) {
    switch (c) {
    case ReleaseChannel::stable:
        return "app/latest.json";
    case ReleaseChannel::staged:
        return "app/staged/latest.json";
    case ReleaseChannel::beta:
        return "app/beta/latest.json";
    }
    return "app/latest.json";
}

json RolloutRelease::to_json() const {
    json j = json::object();
    j["kind"] = kind;
    j["version"] = version;
    j["sha256"] = json_or_null(sha256);
    j["share"] = share;
    j["paused"] = paused;
    return j;
}

// The keys must stay those that parse_channels_file looks up; a key changed on one side alone
// would read back as absent, and its setting would fall to the default.
json ChannelsFile::to_json() const {
    json j = json::object();
    j["beta"] = beta;
    j["rolloutNumber"] = json_or_null(rollout_number);
    j["lastRollout"] = last_rollout ? rollout_json(*last_rollout) : json(nullptr);
    return j;
}

// All or nothing: a single field of the wrong type gives up the whole file, including fields
// already read. Absent fields merely keep their defaults.
ChannelsFile parse_channels_file(std::string_view text) {
    auto parsed = read_json(text, 4);
    if (!parsed || !parsed->is_object())
        return {};
    const json& v = *parsed;
    ChannelsFile file;
    if (const json* beta = member(v, "beta")) {
        if (!beta->is_boolean())
            return {};
        file.beta = beta->get<bool>();
    }
    if (const json* number = member(v, "rolloutNumber"); number && !number->is_null()) {
        // This admits anything up to 255, so a stored 137 is loaded as it is; rollout_number is
        // where a value of 100 or more is replaced.
        auto n = read_u8(*number, "rolloutNumber");
        if (!n)
            return {};
        file.rollout_number = *n;
    }
    if (const json* last = member(v, "lastRollout"); last && !last->is_null()) {
        auto releases = read_rollout_value(*last);
        if (!releases)
            return {};
        file.last_rollout = std::move(*releases);
    }
    return file;
}

ChannelsFile load_channels_file(const App& app) {
    auto dir = app.paths().app_data_dir();
    if (!dir)
        return {};
    auto text = read_file(*dir / channels_file_name, max_state_file_bytes);
    if (!text)
        return {};
    return parse_channels_file(*text);
}

ChannelsWrite change_channels_file(const App& app, const ChannelsChange& change,
                                   std::chrono::milliseconds wait) {
    auto dir = app.paths().app_data_dir();
    if (!dir) {
        // Without a folder the change still runs once, on defaults, so a callback that also hands
        // a value to its caller has done so. If it wants nothing stored, there is nothing to fail.
        if (!change(ChannelsFile{}))
            return {};
        return {err(std::string("no app data folder"))};
    }
    const auto path = *dir / channels_file_name;
    // Tells a failure before the callback from one after it. Without the flag a failed write would
    // run the change a second time, and rollout_number would draw another number.
    bool ran = false;
    auto written = update_file_durably(
        path,
        [&](const Result<std::string, FileError>& read) -> std::optional<std::string> {
            ran = true;
            // A missing or unreadable file reaches the change as defaults, the same as one that
            // doesn't parse.
            auto changed = change(read ? parse_channels_file(*read) : ChannelsFile{});
            if (!changed)
                return std::nullopt;
            return changed->to_json().dump();
        },
        wait);
    if (written)
        return {};
    // Never read under the lock: the change is made on the file as it stands, and what it would
    // store is the part that failed.
    if (!ran && !change(load_channels_file(app)))
        return {};
    // The flag lets set_beta_releases tell a file that is merely busy, which is worth another try,
    // from a failure that should be answered at once.
    return {err(written.error().os_text()), written.error().code == held_by_another_writer};
}

bool beta_releases_enabled(const App& app) {
    return load_channels_file(app).beta;
}

std::uint8_t rollout_number(App& app, ChannelsState& state) {
    std::lock_guard lock(state.lock);
    // The callback sets this on both of its paths and change_channels_file runs it even when
    // nothing can be stored, so the starting zero is not what gets returned.
    std::uint8_t number = 0;
    auto written = change_channels_file(
        app,
        [&](ChannelsFile file) -> std::optional<ChannelsFile> {
            // A stored number is kept only when it is below 100: 99 is returned without a write,
            // while 100 or an absent number leads to a new draw.
            if (file.rollout_number && *file.rollout_number < 100) {
                number = *file.rollout_number;
                return std::nullopt;
            }
            number = static_cast<std::uint8_t>(random_below(100));
            file.rollout_number = number;
            return file;
        },
        other_writer_wait);
    if (!written.status)
        HVN_LOG_WARN(release_channels_log_target, "Rollout: couldn't store the rollout number: {}",
                     written.status.error());
    return number;
}

// Besides checking, this brings the list into one form: app releases lose their hash and firmware
// hashes become lower case. apply_rollout_file compares and stores that form, so a change in
// letter case alone causes no write.
Result<std::vector<RolloutRelease>> validate_rollout_file(std::string_view body) {
    auto parsed = read_json(body, 3);
    if (!parsed)
        return err("the rollout file isn't valid: " + parsed.error());
    auto releases = read_rollout_value(*parsed);
    if (!releases)
        return err("the rollout file isn't valid: " + releases.error());
    if (releases->size() > max_rollout_releases)
        return err(
            fmt::format("the rollout file lists more than {} releases", max_rollout_releases));
    for (auto& r : *releases) {
        if (!is_plain_version(r.version))
            return err("the rollout file has version \"" + r.version + "\"");
        if (r.share > 100)
            return err(fmt::format("the rollout file has share {}", r.share));
        if (r.kind == "app") {
            r.sha256.reset();
        } else if (r.kind == "firmware") {
            // A missing hash becomes empty text, which fails the length test below and gets the
            // same refusal as a malformed one.
            std::string sha = r.sha256.value_or("");
            for (char& c : sha)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            const bool valid =
                sha.size() == 64 && sha.find_first_not_of("0123456789abcdef") == std::string::npos;
            if (!valid)
                return err("the rollout file has no valid SHA-256 for firmware " + r.version);
            r.sha256 = sha;
        } else {
            // An unknown kind refuses the file as a whole rather than being skipped, so the last
            // valid list stays in use.
            return err("the rollout file has kind \"" + r.kind + "\"");
        }
    }
    return releases;
}

std::optional<std::vector<RolloutRelease>> apply_rollout_file(App& app, ChannelsState& state,
                                                              const Result<std::string>& fetched) {
    // Held from the check to the end of the store, so two updates in this process can't
    // interleave. It may be held while waiting for another instance's writer, which is why
    // set_beta_releases only tries this mutex.
    std::lock_guard lock(state.lock);
    // A failed fetch and an invalid file take the same path from here: a warning, then the stored
    // list.
    Result<std::vector<RolloutRelease>> checked =
        fetched ? validate_rollout_file(*fetched)
                : Result<std::vector<RolloutRelease>>(err(fetched.error()));
    if (!checked) {
        // Nothing to store: the file is only read.
        auto last = load_channels_file(app).last_rollout;
        HVN_LOG_WARN(release_channels_log_target, "Rollout: {}; {}", checked.error(),
                     last ? "using the last valid one" : "no staged releases");
        return last;
    }
    auto written = change_channels_file(
        app,
        [&](ChannelsFile file) -> std::optional<ChannelsFile> {
            // An unchanged list leaves the file alone. The defaulted comparison covers all fields
            // of a release in list order, so the same releases in another order count as a change.
            if (file.last_rollout && *file.last_rollout == *checked)
                return std::nullopt;
            file.last_rollout = *checked;
            return file;
        },
        other_writer_wait);
    if (!written.status)
        HVN_LOG_WARN(release_channels_log_target, "Rollout: couldn't store the rollout file: {}",
                     written.status.error());
    // The new list is returned even when the store failed; only the later fallback then lacks it.
    return std::move(*checked);
}

namespace {

Answer release_channels_status(App& app, const Call&) {
    json j = json::object();
    j["available"] = true;
    j["beta"] = beta_releases_enabled(app);
    return j;
}

struct BetaArgs {
    bool on = false;
    static constexpr auto fields() { return std::tuple{arg_field("on", &BetaArgs::on)}; }
};

// On the blocking pool, in the order the calls came in: the main thread never waits for another
// instance that is writing the file, and a call is refused by one that holds it too long.
void set_beta_releases(App& app, Call& call) {
    auto args = read_args<BetaArgs>(call);
    if (!args)
        return call.reply.fail(json(args.error()));
    auto state = app.state<ChannelsState>();
    if (!state)
        return call.reply.fail(missing_state("state", call.cmd));
    const bool on = args->on;
    // The callback may run more than once. An empty result means that a lock was taken and the try
    // should be repeated; when `last` is true it gives an answer on every path. It holds `app` by
    // reference, so the app must outlive the pending call.
    answer_in_turn(app.runtime(), std::make_shared<Call>(std::move(call)), state->turns,
                   other_writer_wait,
                   [&app, state, on](bool last) -> std::optional<Result<json, json>> {
                       // Held only by a rollout update, itself waiting for another instance's
                       // writer.
                       std::unique_lock lock(state->lock, std::try_to_lock);
                       if (!lock.owns_lock() && !last)
                           return std::nullopt;
                       ChannelsWrite written;
                       if (lock.owns_lock())
                           written = change_channels_file(
                               app,
                               [on](ChannelsFile file) -> std::optional<ChannelsFile> {
                                   // Only this field changes; the rollout number and list come
                                   // from the file as just read under its lock and are written
                                   // back with it.
                                   file.beta = on;
                                   return file;
                               },
                               std::chrono::milliseconds(0));
                       else if (auto dir = app.paths().app_data_dir())
                           written = {err(FileError{FileError::Step::open, held_by_another_writer,
                                                    *dir / channels_file_name}
                                              .text()),
                                      true};
                       else
                           written = {err(std::string("no app data folder"))};
                       // Only a held file earns another try. Other failures, such as a missing
                       // data folder, are answered on the first one.
                       if (written.held && !last)
                           return std::nullopt;
                       if (!written.status)
                           return Result<json, json>(err(json(written.status.error())));
                       return Result<json, json>(json(nullptr));
                   });
}

} // namespace

// The status command returns its answer and needs the wrapper; set_beta_releases replies through
// the call itself, at once or later, and is added bare.
void register_release_channels_commands(CommandTable& table) {
    table.add({"release_channels_status", Form::main, answering(release_channels_status)});
    table.add({"set_beta_releases", Form::main, set_beta_releases, arg_specs<BetaArgs>()});
}

} // namespace hvn
