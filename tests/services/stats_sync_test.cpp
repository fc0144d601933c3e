// The statistics sync against the fake configurator server: the deletion, the install report,
// the event batches, their answers, the gate and the tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/stats.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

using test::base_of;
using test::edit_stats;
using test::stats_snapshot;
using test::status_only;
using test::wait_until;

const std::string install_path = std::string(test::base_path) + "/stats/install";
const std::string events_path = std::string(test::base_path) + "/stats/events";

// Events dated today are never old enough for the pruning, so the counts in these tests change
// only through the sync.
std::string today() {
    return day_from_unix_seconds(unix_seconds_now());
}

// The results run from "0" to n - 1, which keeps the events apart and lets a test rebuild the same
// list for a comparison.
std::vector<StatsEvent> events(std::size_t n) {
    std::vector<StatsEvent> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(test::app_event(today(), std::to_string(i)));
    return out;
}

// Consent on with an id; the report sent an hour ago unless said otherwise.
void consenting(App& app, std::vector<StatsEvent> queue = {},
                std::optional<std::uint64_t> last_report = unix_seconds_now() - 3'600) {
    // An hour is less than the day between reports, so by default a pass has only events to send.
    // Passing nullopt makes the report due as well. The queue is set directly, without the limit
    // of 100 that push_stats_event applies.
    edit_stats(app, [&](StatsFile& f) {
        f.consent = true;
        f.install_id = "11111111-2222-4333-8444-555555555555";
        f.last_report = last_report;
        f.queue = std::move(queue);
    });
}

std::size_t events_in(const fake::RecordedRequest& r) {
    return json::parse(r.body)["events"].size();
}

// Compares the whole target, so a deletion under install_path plus an id isn't counted as a
// report.
std::vector<fake::RecordedRequest> posts_to(const fake::FakeServer& s, const std::string& path) {
    std::vector<fake::RecordedRequest> out;
    for (const auto& r : s.requests())
        if (r.target == path)
            out.push_back(r);
    return out;
}

class StatsSync : public ::testing::Test {
protected:
    // Both paths answer 204 unless a test sets another route, and the deletion has no route, so it
    // gets 404. The app starts last because it needs the address of the running server.
    void SetUp() override {
        server.route(install_path, status_only(204), "POST");
        server.route(events_path, status_only(204), "POST");
        t = test::service_app(base_of(server));
    }
    App& app() { return t->app(); }
    // Members are destroyed in reverse order, so t, declared after the server, goes first and the
    // app never outlives the server it talks to.
    fake::FakeServer server;
    std::unique_ptr<test::TestApp> t;
};

TEST_F(StatsSync, ConsentOnSendsTheInstallReport) {
    // The pedal is set before consent because turning consent on starts a sync at once, and that
    // first report should already contain the pedal.
    ASSERT_TRUE(t->invoke("stats_set_pedal",
                          {{"pedal", {{"firmwareVersion", "1.4.0"}, {"buildId", "ab12cd34"}}}})
                    .ok);
    auto on = t->invoke("stats_set_consent", {{"on", true}});
    ASSERT_TRUE(on.ok) << on.value;
    EXPECT_EQ(on.value, nullptr);
    // The command returns before the report is sent. last_report is set only after the server's
    // 204, so it marks the end of the request.
    ASSERT_TRUE(wait_until([&] { return stats_snapshot(app()).last_report.has_value(); }));
    const StatsFile f = stats_snapshot(app());
    auto posts = posts_to(server, install_path);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].header("User-Agent"), "HVN-Configurator/1.2.3");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    EXPECT_EQ(posts[0].body, install_report_body(app().config(), *f.install_id,
                                                 StatsPedal{"1.4.0", "ab12cd34"}, os_version()));
    EXPECT_LE(unix_seconds_now() - *f.last_report, 5u);
    // The pass may still be saving when last_report shows up in memory. Once the gate is free,
    // file and memory can be compared.
    ASSERT_TRUE(wait_until([&] { return !app().state<StatsState>()->gate.running(); }));
    EXPECT_EQ(test::read_file(test::stats_path(*t)), stats_file_text(stats_snapshot(app())));
    EXPECT_EQ(server.requests().size(), 1u); // no events were queued
}

// Only 204 counts as success, and even 200 is a failure. A failed report leaves last_report unset,
// so it stays due, and ends the pass before the events.
TEST_F(StatsSync, InstallReportAnswersOtherThan204Fail) {
    const std::pair<int, const char*> cases[] = {
        {200, "WARN Usage statistics: sending the install report: the server answered 200 OK"},
        {500, "WARN Usage statistics: sending the install report: the server answered 500 "
              "Internal Server Error"},
        {299, "WARN Usage statistics: sending the install report: the server answered 299 "
              "<unknown status code>"},
    };
    for (const auto& [status, line] : cases) {
        server.route(install_path, status_only(status), "POST");
        server.clear_requests();
        consenting(app(), events(3), std::nullopt);
        test::LogCapture logs;
        // A direct call runs the pass on this thread, so the results can be checked without
        // waiting.
        sync_stats(app(), true);
        EXPECT_EQ(logs.lines(stats_log_target), std::vector<std::string>{line});
        EXPECT_FALSE(stats_snapshot(app()).last_report) << status;
        EXPECT_EQ(stats_snapshot(app()).queue.size(), 3u);
        EXPECT_EQ(server.count(events_path), 0u) << status; // no events after a failed report
    }
}

TEST_F(StatsSync, ReportDueAfterADay) {
    const auto now = unix_seconds_now();
    // The margins of 30 and 60 seconds keep a slow run from tipping a case over the limit of
    // 86,400 seconds. The last report lies in the future: a plain unsigned subtraction would wrap
    // to a huge age and make it look due.
    const std::pair<std::optional<std::uint64_t>, bool> cases[] = {
        {std::nullopt, true},
        {now - 86'400 - 30, true},
        {now - 86'400 + 60, false},
        {now + 100'000, false}, // the clock was set back
    };
    for (const auto& [last, due] : cases) {
        server.clear_requests();
        consenting(app(), {}, last);
        sync_stats(app(), false);
        EXPECT_EQ(server.count(install_path), due ? 1u : 0u) << last.value_or(0);
    }
}

// A pass sends one batch and leaves the rest for a later one, so 120 events take three passes of
// 50, 50 and 20. Each batch leaves the queue only after its 204.
TEST_F(StatsSync, OneBatchOfAtMostFiftyEventsPerPass) {
    consenting(app(), events(120));
    for (std::size_t want : {50u, 50u, 20u}) {
        server.clear_requests();
        sync_stats(app(), true);
        auto posts = posts_to(server, events_path);
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(events_in(posts[0]), want);
        EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    }
    EXPECT_TRUE(stats_snapshot(app()).queue.empty());
    EXPECT_EQ(test::read_file(test::stats_path(*t)), stats_file_text(stats_snapshot(app())));
    // Without the events flag and without a report, events wait.
    consenting(app(), events(2));
    server.clear_requests();
    // The report was sent an hour ago and the flag is off, so the pass has nothing to do and must
    // not contact the server at all.
    sync_stats(app(), false);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(StatsSync, BatchSentWithTheBodyAndOldEventsPruned) {
    auto queue = events(2);
    // The old event goes in front, where it would be the first one sent if the pruning didn't come
    // before the batch is made.
    queue.insert(queue.begin(), test::app_event("2000-01-01"));
    consenting(app(), queue);
    sync_stats(app(), true);
    auto posts = posts_to(server, events_path);
    ASSERT_EQ(posts.size(), 1u);
    // events(2) rebuilds the two recent events, so an exact match proves that the event of 2000
    // was not sent.
    EXPECT_EQ(posts[0].body, event_batch_body(events(2), "11111111-2222-4333-8444-555555555555"));
    EXPECT_TRUE(stats_snapshot(app()).queue.empty());
}

TEST_F(StatsSync, BatchAnswersDecideWhetherEventsStay) {
    // An empty line stands for an answer that logs nothing.
    struct Case {
        int status;
        bool kept;
        std::string line;
    };
    const std::string prefix =
        "WARN Usage statistics: sending update results: the server answered ";
    // A 4xx answer means the server will not take these events later either, so they are dropped.
    // 408 and 429 are the exceptions, as they concern the moment and not the content. After a 5xx,
    // or an unexpected 200, the events stay for another try.
    const Case cases[] = {
        {204, false, ""},
        {400, false, prefix + "400 Bad Request; dropping these 3 events"},
        {404, false, prefix + "404 Not Found; dropping these 3 events"},
        {408, true, prefix + "408 Request Timeout"},
        {429, true, prefix + "429 Too Many Requests"},
        {500, true, prefix + "500 Internal Server Error"},
        {200, true, prefix + "200 OK"},
    };
    for (const auto& c : cases) {
        server.route(events_path, status_only(c.status), "POST");
        consenting(app(), events(3));
        test::LogCapture logs;
        sync_stats(app(), true);
        EXPECT_EQ(stats_snapshot(app()).queue.size(), c.kept ? 3u : 0u) << c.status;
        EXPECT_EQ(logs.lines(stats_log_target),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
}

// Turning consent off clears the id at once and moves it to pending_delete, which stays until the
// server confirms the deletion with 204.
TEST_F(StatsSync, ConsentOffDeletesTheServersCopy) {
    test::LogCapture logs;
    ASSERT_TRUE(t->invoke("stats_set_consent", {{"on", true}}).ok);
    ASSERT_TRUE(wait_until([&] { return server.count(install_path) == 1; }));
    // Lets the first pass end fully, so that the deletion runs in a pass of its own and the count
    // of requests below is exact.
    ASSERT_TRUE(wait_until([&] { return !app().state<StatsState>()->gate.running(); }));
    // Must be read before consent goes off, because the id is gone from install_id afterwards. The
    // route for the deletion also needs it.
    const std::string id = *stats_snapshot(app()).install_id;
    const std::string delete_path = install_path + "/" + id;
    server.route(delete_path, status_only(204), "DELETE");

    ASSERT_TRUE(t->invoke("stats_set_consent", {{"on", false}}).ok);
    ASSERT_TRUE(wait_until([&] { return !stats_snapshot(app()).pending_delete.has_value(); }));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].method, "DELETE");
    EXPECT_EQ(reqs[1].target, delete_path);
    EXPECT_TRUE(reqs[1].body.empty());
    EXPECT_EQ(reqs[1].header("User-Agent"), "HVN-Configurator/1.2.3");
    const StatsFile f = stats_snapshot(app());
    EXPECT_EQ(f.consent, false);
    EXPECT_FALSE(f.install_id);
    ASSERT_TRUE(wait_until([&] { return !app().state<StatsState>()->gate.running(); }));
    EXPECT_EQ(test::read_file(test::stats_path(*t)), stats_file_text(f));
    const auto lines = logs.lines(stats_log_target);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO Usage statistics: the server deleted this PC's data"),
              lines.end());
    // The id would link a log to the server's data, so it must not appear in a log line, not even
    // as part of a URL.
    EXPECT_TRUE(test::never_logged(logs, id));
}

// A report is due and three events wait, yet each pass tries only the deletion and stops when it
// fails. New data must not go out while the old copy still has to be deleted.
TEST_F(StatsSync, AFailedDeleteHoldsBackEverythingElse) {
    consenting(app(), events(3), std::nullopt);
    edit_stats(app(), [](StatsFile& f) { f.pending_delete = "0ld1d-given-up"; });
    test::LogCapture logs;
    for (int i = 1; i <= 2; ++i) {
        sync_stats(app(), true); // no route: the fake server answers 404
        EXPECT_EQ(server.count(install_path + "/0ld1d-given-up"), static_cast<std::size_t>(i));
    }
    // Two passes made two requests, both deletions, so neither the report nor the events were
    // sent.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(stats_snapshot(app()).pending_delete, "0ld1d-given-up");
    EXPECT_EQ(logs.lines(stats_log_target)[0],
              "WARN Usage statistics: deleting this PC's statistics: the server answered 404 Not "
              "Found; trying again at the next start");
    EXPECT_TRUE(test::never_logged(logs, "0ld1d-given-up"));

    // A hand-edited id cannot steer the request to another path.
    edit_stats(app(), [](StatsFile& f) { f.pending_delete = "../../shares/x y"; });
    server.clear_requests();
    sync_stats(app(), false);
    // The slashes become %2F and the space %20, so the whole id remains one path segment below
    // install_path; the dots can stay as they are.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, install_path + "/..%2F..%2Fshares%2Fx%20y");
}

// A sync never makes an id itself. With consent but no id, neither the report nor the events go
// out, although both would otherwise be due.
TEST_F(StatsSync, ConsentWithoutAnIdSendsNothing) {
    edit_stats(app(), [](StatsFile& f) {
        f.consent = true;
        f.queue = events(2);
    });
    sync_stats(app(), true);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(stats_snapshot(app()).install_id);
}

TEST_F(StatsSync, TimeOutAndNoConnectionKeepTheState) {
    ServiceTimings timings = test::quiet_timings();
    // The limit of 300 ms lies far below the 3 seconds the server waits before it answers, so the
    // request surely times out. The timings are handed over at start-up, hence a separate app.
    timings.stats_request = std::chrono::milliseconds(300);
    auto slow = test::service_app(base_of(server), {}, timings);
    fake::Response late = status_only(204);
    late.head_delay = std::chrono::seconds(3);
    server.route(install_path, late, "POST");
    consenting(slow->app(), events(1), std::nullopt);
    test::LogCapture logs;
    sync_stats(slow->app(), true);
    // One line means that the pass ended with the failed report. A try to send the event would
    // have been a second request.
    ASSERT_EQ(logs.lines(stats_log_target).size(), 1u);
    // Only the beginning is compared, because the reason after it comes from the connection and
    // can differ.
    EXPECT_EQ(logs.lines(stats_log_target)[0].rfind(
                  "WARN Usage statistics: sending the install report: ", 0),
              0u)
        << logs.lines(stats_log_target)[0];
    EXPECT_FALSE(stats_snapshot(slow->app()).last_report);
    EXPECT_EQ(stats_snapshot(slow->app()).queue.size(), 1u);

    fake::FakeServer gone;
    // The address is taken while the server still runs. After the stop nobody listens there, and
    // the connection fails.
    auto unreachable = test::service_app(base_of(gone));
    gone.stop();
    consenting(unreachable->app(), {}, std::nullopt);
    test::LogCapture more;
    sync_stats(unreachable->app(), false);
    ASSERT_EQ(more.lines(stats_log_target).size(), 1u);
    EXPECT_EQ(more.lines(stats_log_target)[0].rfind(
                  "WARN Usage statistics: sending the install report: ", 0),
              0u);
}

// Reports go to the configured address and nowhere else: neither a server's answer nor a stored
// address that breaks the rule may send them to another host.
TEST_F(StatsSync, OnlyTheConfiguredBaseIsAsked) {
    // A redirect is an answer, never followed.
    fake::FakeServer elsewhere;
    // This server would accept the report, so an empty request list shows that the redirect was
    // not followed, and not merely that it failed.
    elsewhere.route(install_path, status_only(204), "POST");
    fake::Response moved = status_only(307);
    moved.headers.emplace_back("Location", base_of(elsewhere) + "/stats/install");
    server.route(install_path, moved, "POST");
    consenting(app(), {}, std::nullopt);
    test::LogCapture logs;
    sync_stats(app(), false);
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(logs.lines(stats_log_target),
              std::vector<std::string>{"WARN Usage statistics: sending the install report: the "
                                       "server answered 307 Temporary Redirect"});

    // A base that fails the URL rule is not asked at all.
    store_server_info(app(), ServerInfo{"http://example.com/configurator/v1", "remote", {}});
    server.clear_requests();
    test::LogCapture refused;
    // The redirect left the report unset and thus still due, so the silence below comes from the
    // refused address.
    sync_stats(app(), true);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(refused.lines(stats_log_target),
              std::vector<std::string>{"WARN Usage statistics: not sending to "
                                       "http://example.com/configurator/v1 (HTTPS only)"});
}

TEST(StatsSyncNoServer, ABuildWithoutServerNeverSends) {
    fake::FakeServer server;
    auto t = test::service_app("");
    // Even a stored URL is not used by a build without server.
    store_server_info(t->app(), ServerInfo{base_of(server), "remote", {}});
    // With a report due and two events waiting, a pass in a build with a server would send both.
    consenting(t->app(), events(2), std::nullopt);
    sync_stats(t->app(), true);
    EXPECT_TRUE(server.requests().empty());
}

// While a pass waits for the server, requests return at once and fold into one more pass.
TEST_F(StatsSync, GateFoldsConcurrentRequestsIntoOneMorePass) {
    // The outcome depends on whether one of the late requests has the events flag, so both cases
    // run.
    for (bool any_events : {true, false}) {
        fake::Response slow = status_only(204);
        slow.head_delay = std::chrono::milliseconds(1'500);
        // Only the first answer is slow; the extra pass gets a quick one.
        server.route_sequence(events_path, {slow, status_only(204)}, "POST");
        server.clear_requests();
        consenting(app(), events(120));
        std::atomic<bool> first_done{false};
        std::thread first([&] {
            sync_stats(app(), true);
            first_done = true;
        });
        // When the request has arrived, the first pass certainly holds the gate and waits for its
        // answer, so the three calls below all come in meanwhile.
        ASSERT_TRUE(wait_until([&] { return server.count(events_path) == 1; }));
        std::vector<std::thread> others;
        std::atomic<int> returned{0};
        // Only the middle call may ask for events. One true among the three is enough to give the
        // extra pass its flag.
        for (bool flag : {false, any_events, false})
            others.emplace_back([&, flag] {
                sync_stats(app(), flag);
                ++returned;
            });
        for (auto& o : others)
            o.join();
        EXPECT_EQ(returned.load(), 3);
        EXPECT_FALSE(first_done.load()); // they did not wait for the running pass
        // The extra pass runs on the first caller's thread, so after this join both passes are
        // over.
        first.join();
        // With the flag the extra pass sends a second batch: 120 - 50 - 50 = 20 events are left.
        // Without it the extra pass has nothing due, so one batch went out and 120 - 50 = 70 stay.
        EXPECT_EQ(server.count(events_path), any_events ? 2u : 1u);
        EXPECT_EQ(stats_snapshot(app()).queue.size(), any_events ? 20u : 70u);
        EXPECT_FALSE(app().state<StatsState>()->gate.running());
    }
}

// Consent goes off while a batch is under way. The queue is emptied in the middle of the pass, so
// the answer must not remove events that are no longer there, and the deletion must still follow.
TEST_F(StatsSync, TurnedOffWhileABatchIsSent) {
    fake::Response slow = status_only(204);
    slow.head_delay = std::chrono::milliseconds(800);
    server.route(events_path, slow, "POST");
    consenting(app(), events(5));
    // Taken before consent goes off, since that clears the id; the route for the deletion has to
    // be ready before the pass gets to it.
    const std::string id = *stats_snapshot(app()).install_id;
    server.route(install_path + "/" + id, status_only(204), "DELETE");
    std::thread pass([&] { sync_stats(app(), true); });
    ASSERT_TRUE(wait_until([&] { return server.count(events_path) == 1; }));
    ASSERT_TRUE(t->invoke("stats_set_consent", {{"on", false}}).ok);
    pass.join();
    // The answer found the queue emptied: nothing was removed, and the deletion followed.
    ASSERT_TRUE(wait_until([&] { return !stats_snapshot(app()).pending_delete.has_value(); }));
    EXPECT_TRUE(stats_snapshot(app()).queue.empty());
    EXPECT_EQ(server.count(install_path + "/" + id), 1u);
}

TEST(StatsTasks, TheStartUpLoopSyncsAfterItsFirstWait) {
    fake::FakeServer server;
    server.route(install_path, status_only(204), "POST");
    ServiceTimings timings = test::quiet_timings();
    // Only the first wait is shortened to 50 ms; the other quiet timings stay as they are, so no
    // other task causes the request.
    timings.stats_first_sync = std::chrono::milliseconds(50);
    // There is no last_report, so a report is due at once. last_app_version is the running
    // version, which keeps the start from queuing an "installed" event that would be sent too.
    StatsFile f;
    f.consent = true;
    f.install_id = "loop-id";
    f.last_app_version = "1.2.3";
    auto t = test::service_app(base_of(server), stats_file_text(f), timings);
    EXPECT_TRUE(wait_until([&] { return server.count(install_path) == 1; }));
}

TEST(StatsTasks, AFailedFlashSyncsAfterItsWait) {
    fake::FakeServer server;
    server.route(install_path, status_only(204), "POST");
    server.route(events_path, status_only(204), "POST");
    ServiceTimings timings = test::quiet_timings();
    timings.stats_after_flash = std::chrono::milliseconds(100);
    auto t = test::service_app(base_of(server), {}, timings);
    // The last report was an hour ago, so requests can only come from events.
    consenting(t->app());
    const json record = {{"fromVersion", "1.0.0"}, {"toVersion", "1.1.0"}, {"imageSha256", "AB"},
                         {"result", "ok"},         {"step", "verify"},     {"durationSeconds", 30}};
    // A flash that went through starts no sync: nothing is sent well past the wait.
    ASSERT_TRUE(t->invoke("stats_record_flash", {{"record", record}}).ok);
    // Six times the wait of 100 ms, long enough for a wrongly started sync to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(server.requests().empty());
    json failed = record;
    failed["result"] = "writeFailed";
    ASSERT_TRUE(t->invoke("stats_record_flash", {{"record", failed}}).ok);
    ASSERT_TRUE(wait_until([&] { return server.count(events_path) == 1; }));
    // The successful flash was queued although it started no sync, so the batch after the failed
    // one holds both events.
    EXPECT_EQ(events_in(posts_to(server, events_path)[0]), 2u);
    ASSERT_TRUE(wait_until([&] { return stats_snapshot(t->app()).queue.empty(); }));
}

} // namespace
} // namespace hvn
