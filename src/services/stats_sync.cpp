// The statistics sync: the deletion of given-up data, the daily install report and the event
// batches, one pass at a time, and the tasks that ask for it.
#include <sys/utsname.h>

#include <algorithm>

#include "services/stats.hpp"
#include "shell/log.hpp"
#include "shell/text.hpp"

namespace hvn {

// True makes the caller the one that runs the passes, and it must then call next() until that
// gives none. False means a pass is running and the request was left for it.
bool SyncGate::enter(bool events) {
    std::lock_guard lock(mutex_);
    if (!running_) {
        running_ = true;
        return true;
    }
    // Requests that arrive during a pass merge into one more pass, and a wish for events is not
    // lost: false followed by true gives true, and so does true followed by false.
    pending_ = events || pending_.value_or(false);
    return false;
}

// Taking the pending request and closing the run happen under one lock. A request from enter() is
// therefore either seen here or finds the gate free; it can't fall in between.
std::optional<bool> SyncGate::next() {
    std::lock_guard lock(mutex_);
    if (pending_) {
        const bool events = *pending_;
        pending_.reset();
        return events;
    }
    running_ = false;
    return std::nullopt;
}

// Tells the state of this moment only; it may have changed by the time the caller looks at it.
bool SyncGate::running() {
    std::lock_guard lock(mutex_);
    return running_;
}

namespace {

// Accepts one to five digits: "22631" passes, while "", "123456" and "1a" don't.
bool short_number(std::string_view s) {
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "major.minor" from the first two dot-separated pieces; a missing minor counts as 0.
std::string major_minor(std::string_view text) {
    const auto dot = text.find('.');
    const std::string_view major = text.substr(0, dot);
    std::string_view minor = "0";
    // "10.0.22631" gives 10 and 0, "7" keeps the minor "0", and "6." has an empty minor, which
    // fails the check below.
    if (dot != std::string_view::npos) {
        minor = text.substr(dot + 1);
        minor = minor.substr(0, minor.find('.'));
    }
    // One bad half discards both, so the result is a full pair or "0.0".
    if (!short_number(major) || !short_number(minor))
        return "0.0";
    return std::string(major) + "." + std::string(minor);
}

// Ids travel in a URL path; anything but the unreserved characters is escaped, so a hand-edited
// file cannot make the request address another path.
std::string path_segment(std::string_view s) {
    std::string out;
    for (char ch : s) {
        // Where char is signed, a byte above 0x7F would be negative and wouldn't format as two hex
        // digits. With the cast "a/b" becomes "a%2Fb" and the byte 0xC3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
            out += ch;
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Failure texts come partly from the transport; an id must not reach the log through them.
std::string redacted(std::string text, const std::string& id) {
    // An empty id is found at every position, so the loop below would insert the placeholder
    // without end.
    if (id.empty())
        return text;
    for (auto pos = text.find(id); pos != std::string::npos; pos = text.find(id, pos))
        text.replace(pos, id.size(), "<install id>");
    return text;
}

// Uses the server info already held and looks nothing up. The address is copied under the lock, so
// the pass can use it while the info changes.
std::optional<std::string> stored_base(const std::shared_ptr<ServerState>& server) {
    if (!server)
        return std::nullopt;
    std::lock_guard lock(server->mutex);
    if (!server->info)
        return std::nullopt;
    return server->info->url;
}

} // namespace

// Takes the text between the first "Version" and a second one, if there is one. "[Version
// 10.0.19045]" leaves " 10.0.19045]", then "10.0.19045", and ends as "10.0".
std::string version_from_ver_output(std::string_view output) {
    const auto first = output.find("Version");
    if (first == std::string_view::npos)
        return "0.0";
    std::string_view rest = output.substr(first + 7);
    rest = rest.substr(0, rest.find("Version"));
    rest = trim(rest);
    // With a short version such as "10.0]" the bracket would end up in the minor part and turn the
    // result into "0.0".
    while (!rest.empty() && rest.back() == ']')
        rest.remove_suffix(1);
    return major_minor(trim(rest));
}

std::string version_from_kernel_release(std::string_view release) {
    // "6.1.0-18-amd64": the numbers before the first suffix.
    const auto end = release.find_first_not_of("0123456789.");
    // Without a suffix `end` is npos and the whole text is taken. A release that starts with a
    // letter leaves nothing and gives "0.0".
    return major_minor(release.substr(0, end));
}

std::string os_version() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return "0.0";
    return version_from_kernel_release(names.release);
}

// Success is status 204 alone; even a 200 is a failure. StatsFailure carries a status only if the
// server answered, and run_pass relies on this to tell a refused batch from one that may not have
// arrived.
Result<void, StatsFailure> send_stats_request(const http::Request& request,
                                              std::string_view label) {
    auto r = http::perform(request);
    if (!r) {
        if (r.error().kind == http::ErrorKind::setup)
            return err(StatsFailure{r.error().message, std::nullopt});
        return err(StatsFailure{fmt::format("{}: {}", label, r.error().message), std::nullopt});
    }
    if (r->status == 204)
        return {};
    return err(StatsFailure{
        fmt::format("{}: the server answered {}", label, http::status_text(r->status)), r->status});
}

// The "duziro" array is present even without a pedal, and then empty. A pedal without a build id
// is sent with buildId null.
std::string install_report_body(const AppConfig& config, const std::string& install_id,
                                const std::optional<StatsPedal>& pedal,
                                const std::string& os_version) {
    json j = json::object();
    j["appVersion"] = config.version;
#if defined(__x86_64__)
    j["arch"] = "x86_64";
#elif defined(__aarch64__)
    j["arch"] = "aarch64";
#else
    j["arch"] = "unknown";
#endif
    j["installId"] = install_id;
    j["os"] = config.os;
    j["osVersion"] = os_version;
    j["duziro"] = json::array();
    if (pedal) {
        json p = json::object();
        p["buildId"] = json_or_null(pedal->build_id);
        p["firmwareVersion"] = pedal->firmware_version;
        j["duziro"].push_back(std::move(p));
    }
    return canonical_dump(j);
}

std::string event_batch_body(const std::vector<StatsEvent>& events, const std::string& install_id) {
    json j = json::object();
    j["events"] = json::array();
    for (const auto& e : events)
        j["events"].push_back(event_to_json(e));
    j["installId"] = install_id;
    return canonical_dump(j);
}

// Either state pointer may be null if the app doesn't have that state; sync_stats and stored_base
// check for it.
StatsSyncContext stats_sync_context(App& app) {
    return StatsSyncContext{app.state<StatsState>(), app.state<ServerState>(), app.config(),
                            service_timings(app)};
}

namespace {

bool report_due(const std::optional<std::uint64_t>& last_report, std::uint64_t now) {
    if (!last_report)
        return true;
    // With a clock set back, now 900 and last report 1000, the unsigned difference would wrap to a
    // huge number and make the report due. It counts as 0 instead, so the report waits until the
    // clock has caught up and the interval has passed.
    const std::uint64_t elapsed = now >= *last_report ? now - *last_report : 0;
    return elapsed >= stats_report_interval_seconds;
}

// One pass: the owed deletion, then the install report, then one batch of events. A failed
// deletion or report ends the pass, so later steps wait for the next one. The mutexes are held
// only to copy or change state, not during a request, so each step checks afterwards whether the
// state is still the one it sent.
void run_pass(const StatsSyncContext& ctx, bool events) {
    if (!build_has_server(ctx.config) || !ctx.stats)
        return;
    auto base = stored_base(ctx.server);
    if (!base)
        return;
    if (!is_allowed_url(*base)) {
        HVN_LOG_WARN(stats_log_target, "Usage statistics: not sending to {} (HTTPS only)", *base);
        return;
    }
    StatsState& st = *ctx.stats;
    auto request = [&](const char* method, const std::string& url,
                       std::optional<std::string> body) {
        http::Request r =
            service_request(ctx.config, ctx.timings.connect, ctx.timings.stats_request);
        r.method = method;
        r.url = url;
        // Only the status counts; a body is never looked at.
        r.read_non_2xx_body = false;
        r.max_body_bytes = 1u << 20;
        if (body) {
            r.headers.push_back({"Content-Type", "application/json"});
            r.body = std::move(body);
        }
        return r;
    };

    std::optional<std::string> pending;
    {
        std::lock_guard lock(st.file_mutex);
        pending = st.file.pending_delete;
    }
    if (pending) {
        auto sent = send_stats_request(
            request("DELETE", *base + "/stats/install/" + path_segment(*pending), std::nullopt),
            "deleting this PC's statistics");
        // pending_delete stays set, so the next pass begins with the same deletion.
        if (!sent) {
            HVN_LOG_WARN(stats_log_target, "Usage statistics: {}; trying again at the next start",
                         redacted(sent.error().text, *pending));
            return;
        }
        HVN_LOG_INFO(stats_log_target, "Usage statistics: the server deleted this PC's data");
        {
            std::lock_guard lock(st.file_mutex);
            // An id given up while the request ran is still owed its own deletion.
            if (st.file.pending_delete == pending)
                st.file.pending_delete.reset();
        }
        (void)save_stats_file(st);
    }

    std::string install_id;
    bool due = false;
    {
        std::lock_guard lock(st.file_mutex);
        // Consent is tested after the deletion and not at the top, because a deletion is owed just
        // when consent has been turned off.
        if (!st.file.install_id || st.file.consent != true)
            return;
        install_id = *st.file.install_id;
        due = report_due(st.file.last_report, unix_seconds_now());
    }

    bool report_sent = false;
    if (due) {
        std::optional<StatsPedal> pedal;
        {
            std::lock_guard lock(st.pedal_mutex);
            pedal = st.pedal;
        }
        auto sent = send_stats_request(
            request("POST", *base + "/stats/install",
                    install_report_body(ctx.config, install_id, pedal, os_version())),
            "sending the install report");
        // last_report is left as it was, so the report is still due on the next pass.
        if (!sent) {
            HVN_LOG_WARN(stats_log_target, "Usage statistics: {}",
                         redacted(sent.error().text, install_id));
            return;
        }
        {
            std::lock_guard lock(st.file_mutex);
            // Statistics may have been turned off, or off and on again, during the request. The
            // time belongs to the id that was reported; a new id must stay due for its own report.
            if (st.file.consent == true && st.file.install_id == install_id)
                st.file.last_report = unix_seconds_now();
        }
        (void)save_stats_file(st);
        report_sent = true;
    }

    // Queued events travel with each report that was sent. Without one, they go only if the caller
    // asked for events.
    if (!report_sent && !events)
        return;
    std::vector<StatsEvent> batch;
    {
        std::lock_guard lock(st.file_mutex);
        const std::string today = day_from_unix_seconds(unix_seconds_now());
        prune_stats_queue(st.file.queue, parse_day(today).value_or(0));
        // Copies at most stats_batch_limit events from the front. They stay in the queue until the
        // server has answered, and the rest wait for a later pass.
        const std::size_t n = std::min(st.file.queue.size(), stats_batch_limit);
        batch.assign(st.file.queue.begin(), st.file.queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (batch.empty())
        return;
    auto sent = send_stats_request(
        request("POST", *base + "/stats/events", event_batch_body(batch, install_id)),
        "sending update results");
    if (!sent) {
        // No answer at all counts as 0, which is outside the range below, so the batch is kept.
        const auto status = sent.error().status.value_or(0);
        const std::string text = redacted(sent.error().text, install_id);
        // A 4xx refuses the batch itself, and sending it again would block the queue, so it goes
        // on to the removal below. 408 (timeout) and 429 (too many requests) can pass with time,
        // so those batches are kept, as with a 5xx.
        if (status >= 400 && status <= 499 && status != 408 && status != 429) {
            HVN_LOG_WARN(stats_log_target, "Usage statistics: {}; dropping these {} events", text,
                         batch.size());
        } else {
            HVN_LOG_WARN(stats_log_target, "Usage statistics: {}", text);
            return;
        }
    }
    {
        std::lock_guard lock(st.file_mutex);
        auto& queue = st.file.queue;
        // During the request events may have been added at the end, or the queue may have been
        // cleared. The front is removed only if it still matches what was sent. The smaller count
        // keeps the comparison inside both lists; a cleared queue gives 0 and nothing is erased.
        const std::size_t n = std::min(queue.size(), batch.size());
        if (std::equal(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n),
                       queue.begin()))
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    (void)save_stats_file(st);
}

} // namespace

// Runs passes on the calling thread until no request is left. If another thread is already doing
// so, the call returns at once and that thread takes over the request.
void sync_stats(const StatsSyncContext& ctx, bool events) {
    if (!ctx.stats || !ctx.stats->gate.enter(events))
        return;
    bool flag = events;
    for (;;) {
        try {
            run_pass(ctx, flag);
        } catch (const std::exception& e) {
            // The gate must open again whatever a pass meets, or no sync would ever run again.
            HVN_LOG_WARN(stats_log_target, "Usage statistics: {}", e.what());
        }
        // Stands after the try block, so it is reached after a failed pass as well.
        auto next = ctx.stats->gate.next();
        if (!next)
            return;
        flag = *next;
    }
}

// Blocks on the network in the calling thread, unlike the start functions below.
void sync_stats(App& app, bool events) {
    sync_stats(stats_sync_context(app), events);
}

namespace {

// The wait is a timer of the runtime, which holds no thread; the sync itself waits on the network,
// so it runs on the blocking pool. With `repeat` it comes back every interval.
void sync_after(App& app, const StatsSyncContext& ctx, std::chrono::milliseconds delay, bool events,
                bool repeat) {
    // `app` is captured by reference and must outlive the timer and the task; the context is
    // copied into both.
    app.runtime().after(delay, [&app, ctx, events, repeat] {
        (void)app.runtime().spawn_blocking([&app, ctx, events, repeat] {
            sync_stats(ctx, events);
            // The next wait starts after the sync has returned, so a slow pass delays the
            // following one instead of overlapping it.
            if (repeat)
                sync_after(app, ctx, ctx.timings.stats_interval, false, true);
        });
    });
}

} // namespace

// Call it once, as each call starts another endless loop. The context is taken here and reused for
// each round, so the states must already be in the app: a null pointer would stay null for the
// whole loop.
void start_stats_sync_loop(App& app) {
    auto ctx = stats_sync_context(app);
    sync_after(app, ctx, ctx.timings.stats_first_sync, false, true);
}

// Goes to the blocking pool without a delay. Events need not be asked for: after turning on, the
// install report is due and brings the queue along.
void start_stats_sync_after_consent(App& app) {
    auto ctx = stats_sync_context(app);
    (void)app.runtime().spawn_blocking([ctx] { sync_stats(ctx, false); });
}

// Asks for events because a report may not be due, and run_pass would then leave the failed flash
// in the queue.
void start_stats_sync_after_flash(App& app) {
    auto ctx = stats_sync_context(app);
    sync_after(app, ctx, ctx.timings.stats_after_flash, true, false);
}

} // namespace hvn
