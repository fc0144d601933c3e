/*
 * Loads, edits and stores the state behind the usage statistics, and turns calendar days into day
 * numbers so that old events can be aged out of the queue. In a build with a server, start-up
 * registers the state, fills it from its file, queues an event if the application version changed,
 * saves, and then starts the sync loop. Reading is all or nothing: one refused value discards the
 * whole file. Saving copies the state under the file lock and writes the copy under another lock,
 * so disk work does not hold up users of the state.
 */
#include "services/stats.hpp"

#include <array>

#include "shell/call.hpp"
#include "shell/command.hpp"
#include "shell/file_io.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/random.hpp"

namespace hvn {

// ---- Events, days and the queue ----

const std::string& event_day(const StatsEvent& event) {
    // The reference points into the event, so it lives no longer than the event does. A new
    // alternative of the variant needs a day member for this to compile.
    return std::visit([](const auto& e) -> const std::string& { return e.day; }, event);
}

json event_to_json(const StatsEvent& event) {
    json j = json::object();
    if (const auto* a = std::get_if<AppUpdateEvent>(&event)) {
        j["kind"] = "appUpdate";
        j["day"] = a->day;
        j["fromVersion"] = a->from_version;
        j["toVersion"] = a->to_version;
        j["result"] = a->result;
        return j;
    }
    const auto& f = std::get<FirmwareFlashEvent>(event);
    j["kind"] = "firmwareFlash";
    j["day"] = f.day;
    j["fromVersion"] = f.from_version;
    j["toVersion"] = f.to_version;
    j["imageSha256"] = f.image_sha256;
    j["result"] = f.result;
    j["step"] = f.step;
    j["durationSeconds"] = f.duration_seconds;
    // An event read from a file without this key is written back without it, not as false or null.
    if (f.retried)
        j["retried"] = *f.retried;
    return j;
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0, because the cast below would turn a negative count into a
    // huge number.
    if (since.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string day_from_unix_seconds(std::uint64_t seconds) {
    // Days to civil date, with eras of 400 years and years counted from March.
    const auto z = static_cast<std::int64_t>(seconds / 86'400) + 719'468;
    const std::int64_t era = z / 146'097; // z is never negative here
    const std::int64_t doe = z - era * 146'097;
    // Removes the leap days before dividing, which gives a year of the era from 0 to 399. For
    // second 0, z is 719468, era 4 and doe 135080, so yoe is (135080 - 92 + 3 - 0) / 365 = 369.
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counted from March, each run of five months has 153 days, so a linear formula finds the
    // month, with 0 for March and 11 for February. Second 0 has doy 306, which gives mp 10 and d
    // 1, that is 1 January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began in the calendar year before,
    // hence the added 1: 369 + 1600 + 1 = 1970.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

namespace {

// Digits with an optional leading plus sign, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v never leaves the signed range. With v at
        // 922337203685477580 a last digit of 7 still fits and gives INT64_MAX, while an 8 is
        // refused.
        if (v > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10)
            return std::nullopt;
        v = v * 10 + digit;
    }
    return static_cast<std::int64_t>(v);
}

// Day numbers of absurd texts wrap instead of overflowing; they are nonsense either way and only
// need to stay defined.
std::int64_t wrap(std::uint64_t v) {
    return static_cast<std::int64_t>(v);
}
std::uint64_t u(std::int64_t v) {
    return static_cast<std::uint64_t>(v);
}

} // namespace

// The inverse of day_from_unix_seconds: "1970-01-01" gives 0. Months and days are not checked
// against the calendar, so "2024-02-31" gives the same number as "2024-03-02".
std::optional<std::int64_t> parse_day(std::string_view text) {
    std::array<std::int64_t, 3> parts{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // After a piece with no hyphen behind it, start is one past the end, so a text with fewer
        // than three pieces stops here. "2024-01-" passes this test, but its empty third piece is
        // refused by parse_i64.
        if (start > text.size())
            return std::nullopt;
        const auto end = text.find('-', start);
        const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                            : end - start);
        auto v = parse_i64(piece);
        if (!v)
            return std::nullopt;
        parts[i] = *v;
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    }
    // The pieces hold no sign (the text is split at every hyphen), so everything but y - 1 is
    // non-negative; unsigned arithmetic then equals the signed one and wraps on absurd values.
    std::int64_t y = parts[0];
    const std::int64_t m = parts[1];
    const std::int64_t d = parts[2];
    if (m <= 2)
        y -= 1;
    // Rounds towards minus infinity, where plain division would round towards zero. January of
    // year 0 has y = -1, which gives era -1 and yoe 399 and keeps yoe from going negative.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days since 1 March. January is month 10 of that count, so 1 January gives (153 * 10 + 2) / 5
    // + 1 - 1 = 306.
    const std::uint64_t doy =
        m > 2 ? (153 * u(m - 3) + 2) / 5 + u(d) - 1 : (153 * (u(m) + 9) + 2) / 5 + u(d) - 1;
    const std::uint64_t doe = u(yoe) * 365 + u(yoe / 4) - u(yoe / 100) + doy;
    return wrap(u(era) * 146'097 + doe - 719'468);
}

void prune_stats_queue(std::vector<StatsEvent>& queue, std::int64_t reference_day) {
    std::erase_if(queue, [reference_day](const StatsEvent& e) {
        const auto d = parse_day(event_day(e));
        if (!d)
            return true;
        // Day numbers from absurd texts can lie near either end of the 64-bit range, so the
        // difference is taken in 128 bits. An event exactly 30 days old stays and one of 31 days
        // goes; a day after the reference gives a negative age and stays.
        return static_cast<__int128>(reference_day) - *d > stats_max_age_days;
    });
}

void push_stats_event(StatsFile& file, StatsEvent event, std::string_view day) {
    // A day that cannot be parsed counts as day 0, 1 January 1970, so events dated later than that
    // are not pruned by age.
    prune_stats_queue(file.queue, parse_day(day).value_or(0));
    file.queue.push_back(std::move(event));
    // The oldest entries are at the front. A full queue of 100 becomes 101 with the new event and
    // loses its first one.
    if (file.queue.size() > stats_queue_limit)
        file.queue.erase(file.queue.begin(),
                         file.queue.begin() +
                             static_cast<std::ptrdiff_t>(file.queue.size() - stats_queue_limit));
}

// ---- Strict readers of the file ----

namespace {

bool read_text(const json& v, std::string& out) {
    if (!v.is_string())
        return false;
    out = v.get<std::string>();
    return true;
}

// Null is a valid value that clears the field; only a wrong type is a refusal.
bool read_opt_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string())
        return false;
    out = v.get<std::string>();
    return true;
}

// A non-negative integer written without fraction or exponent ("-0" reads as 0).
bool read_u64(const json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return true;
    }
    if (v.is_number_integer() && v.get<std::int64_t>() == 0) {
        out = 0;
        return true;
    }
    return false;
}

bool read_opt_bool(const json& v, std::optional<bool>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_boolean())
        return false;
    out = v.get<bool>();
    return true;
}

// An event's values in file order, from its object or from its array (which begins with the kind).
std::optional<StatsEvent> read_event(const json& v) {
    // Pointers into v, one for each expected key, with nullptr for an absent one. Both the object
    // and the array form end up here in the same order, so the checks below work by index.
    std::vector<const json*> values;
    std::string kind;
    const std::vector<const char*> app_keys = {"day", "fromVersion", "toVersion", "result"};
    const std::vector<const char*> flash_keys = {
        "day",    "fromVersion", "toVersion",       "imageSha256",
        "result", "step",        "durationSeconds", "retried"};
    if (v.is_object()) {
        auto k = v.find("kind");
        if (k == v.end() || !read_text(*k, kind))
            return std::nullopt;
        // An unknown kind is looked up with the flash keys too, which does no harm because it
        // matches neither branch below and is refused at the end.
        const auto& keys = kind == "appUpdate" ? app_keys : flash_keys;
        for (const char* key : keys) {
            auto it = v.find(key);
            values.push_back(it == v.end() ? nullptr : &*it);
        }
    } else if (v.is_array()) {
        if (v.empty() || !read_text(v[0], kind))
            return std::nullopt;
        const std::size_t count = kind == "appUpdate" ? app_keys.size() : flash_keys.size();
        // An array may be shorter than the key list but not longer: an app update has at most five
        // elements, the kind included. Unknown keys of an object, by contrast, are ignored.
        if (v.size() - 1 > count)
            return std::nullopt;
        for (std::size_t i = 1; i <= count; ++i)
            values.push_back(i < v.size() ? &v[i] : nullptr);
    } else {
        return std::nullopt;
    }
    auto text = [&](std::size_t i, std::string& out) {
        return values[i] != nullptr && read_text(*values[i], out);
    };
    if (kind == "appUpdate") {
        AppUpdateEvent e;
        if (!text(0, e.day) || !text(1, e.from_version) || !text(2, e.to_version) ||
            !text(3, e.result))
            return std::nullopt;
        return StatsEvent(std::move(e));
    }
    if (kind == "firmwareFlash") {
        FirmwareFlashEvent e;
        if (!text(0, e.day) || !text(1, e.from_version) || !text(2, e.to_version) ||
            !text(3, e.image_sha256) || !text(4, e.result) || !text(5, e.step))
            return std::nullopt;
        if (values[6] == nullptr || !read_u64(*values[6], e.duration_seconds))
            return std::nullopt;
        // The one value that may be absent. If present, it must still be a boolean or null.
        if (values[7] != nullptr && !read_opt_bool(*values[7], e.retried))
            return std::nullopt;
        return StatsEvent(std::move(e));
    }
    return std::nullopt;
}

} // namespace

// The outer optional tells whether the value was accepted, the inner one holds it: null gives an
// accepted empty choice, while a text or number gives none. read_last_report answers in the same
// way.
std::optional<std::optional<bool>> read_consent(const json& value) {
    std::optional<bool> out;
    if (!read_opt_bool(value, out))
        return std::nullopt;
    return out;
}

std::optional<std::optional<std::uint64_t>> read_last_report(const json& value) {
    if (value.is_null())
        return std::optional<std::uint64_t>{};
    std::uint64_t n = 0;
    if (!read_u64(value, n))
        return std::nullopt;
    return std::optional<std::uint64_t>(n);
}

std::optional<std::vector<StatsEvent>> read_stats_queue(const json& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<StatsEvent> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto e = read_event(item);
        if (!e)
            return std::nullopt;
        out.push_back(std::move(*e));
    }
    return out;
}

std::optional<StatsFile> parse_stats_file(const std::string& text) {
    auto root = read_json(text, max_json_depth);
    if (!root)
        return std::nullopt;
    // The order is also the position of each value in the array form, and the indexes used below
    // depend on it.
    static const char* const keys[] = {"consent",        "installId", "lastReport",
                                       "lastAppVersion", "queue",     "pendingDelete"};
    std::array<const json*, 6> values{};
    if (root->is_object()) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto it = root->find(keys[i]);
            values[i] = it == root->end() ? nullptr : &*it;
        }
    } else if (root->is_array()) {
        if (root->size() > values.size())
            return std::nullopt;
        // A shorter array leaves the remaining pointers null, and those fields keep their
        // defaults, just as missing keys of an object do.
        for (std::size_t i = 0; i < root->size(); ++i)
            values[i] = &(*root)[i];
    } else {
        return std::nullopt;
    }
    StatsFile f;
    if (values[0]) {
        auto c = read_consent(*values[0]);
        if (!c)
            return std::nullopt;
        f.consent = *c;
    }
    if (values[1] && !read_opt_text(*values[1], f.install_id))
        return std::nullopt;
    if (values[2]) {
        auto r = read_last_report(*values[2]);
        if (!r)
            return std::nullopt;
        f.last_report = *r;
    }
    if (values[3] && !read_opt_text(*values[3], f.last_app_version))
        return std::nullopt;
    if (values[4]) {
        auto q = read_stats_queue(*values[4]);
        if (!q)
            return std::nullopt;
        f.queue = std::move(*q);
    }
    if (values[5] && !read_opt_text(*values[5], f.pending_delete))
        return std::nullopt;
    return f;
}

// Empty fields are written as null, which the readers accept, so the text can be read back by
// parse_stats_file.
std::string stats_file_text(const StatsFile& file) {
    json j = json::object();
    j["consent"] = json_or_null(file.consent);
    j["installId"] = json_or_null(file.install_id);
    j["lastReport"] = json_or_null(file.last_report);
    j["lastAppVersion"] = json_or_null(file.last_app_version);
    j["queue"] = json::array();
    for (const auto& e : file.queue)
        j["queue"].push_back(event_to_json(e));
    j["pendingDelete"] = json_or_null(file.pending_delete);
    // Invalid UTF-8 in a string is replaced; the default handler would throw and the save would be
    // lost.
    return j.dump(2, ' ', false, json::error_handler_t::replace);
}

// ---- Saving and loading ----

Status save_stats_file(StatsState& state) {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(state.path_mutex);
        path = state.path;
    }
    if (!path)
        return {};
    StatsFile copy;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.file_mutex);
        copy = state.file;
        // Numbered under the same lock as the copy, so a higher number means a copy at least as
        // new.
        generation = ++state.copies;
    }
    std::lock_guard lock(state.save_mutex);
    // Say copies 5 and 6 are taken and 6 gets the save lock first. If 6 was written, copy 5
    // reports success, as its changes are in the newer file. If 6 failed, written is still below 5
    // and copy 5 reports that failure.
    if (generation <= state.attempted) {
        // A newer copy was taken after this one, and its write was tried already.
        if (state.written >= generation)
            return {};
        return err(state.last_failure);
    }
    // Set before the write, so that a failed attempt also keeps older copies from being written
    // afterwards.
    state.attempted = generation;
    if (auto s = write_file_durably(*path, stats_file_text(copy)); !s) {
        HVN_LOG_WARN(stats_log_target, "Couldn't store the usage statistics state: {}",
                     s.error().text());
        state.last_failure = s.error().text();
        return err(s.error().text());
    }
    state.written = generation;
    return {};
}

std::optional<std::string> consented_install_id(StatsState& state) {
    std::lock_guard lock(state.file_mutex);
    // An unanswered choice counts as no, since an empty optional does not equal true.
    if (state.file.consent == true && state.file.install_id)
        return state.file.install_id;
    return std::nullopt;
}

void load_stats_state(App& app, StatsState& state) {
    std::optional<std::filesystem::path> path;
    if (auto dir = app.paths().app_data_dir())
        path = *dir / stats_file_name;
    std::optional<StatsFile> loaded;
    if (path)
        if (auto text = read_file(*path, max_state_file_bytes))
            loaded = parse_stats_file(*text);
    // A missing, unreadable or refused file starts from the defaults, which hold no consent.
    StatsFile file = loaded.value_or(StatsFile{});
    const std::string& version = app.config().version;
    // Any difference counts, a downgrade included. Without a stored version, as on a first run,
    // there is nothing to compare and no event is queued.
    if (loaded && file.last_app_version && *file.last_app_version != version &&
        file.consent == true && file.install_id) {
        const std::string today = day_from_unix_seconds(unix_seconds_now());
        push_stats_event(file, AppUpdateEvent{today, *file.last_app_version, version, "installed"},
                         today);
    }
    // Updated whatever the consent is, so an update made without consent is not reported at a
    // later start.
    file.last_app_version = version;
    {
        std::lock_guard lock(state.file_mutex);
        state.file = std::move(file);
    }
    {
        std::lock_guard lock(state.path_mutex);
        state.path = path;
    }
    (void)save_stats_file(state);
}

std::string new_install_id() {
    std::array<unsigned char, 16> b{};
    random_bytes(b.data(), b.size());
    // Sets the version and variant bits of the UUID and keeps the others random: 0xAB becomes 0x4B
    // here, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string hex;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before these bytes give the groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            hex += '-';
        hex += fmt::format("{:02x}", b[i]);
    }
    return hex;
}

void setup_stats(App& app) {
    auto state = std::make_shared<StatsState>();
    // Registered before the server check, so the state can be found in a build without a server
    // too. There its path stays empty, and a save succeeds without writing.
    app.states().manage(state);
    if (!build_has_server(app.config()))
        return;
    // Must come before the loop starts, or a first pass could work on the empty defaults.
    load_stats_state(app, *state);
    start_stats_sync_loop(app);
}

} // namespace hvn
