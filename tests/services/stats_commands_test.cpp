// The statistics commands of the page and the update module's record.
#include <gtest/gtest.h>

#include "services/stats.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

using test::base_of;
using test::stats_snapshot;
using test::status_only;
using test::wait_until;

// Drives the statistics commands through a test app and checks the state in memory, the file on
// disk, the log and the requests a fake server receives. A consent change also starts a sync in
// the background, so the tests wait for it before they look at the results. Flashes and app
// updates are queued only while consent is on. The last tests make saving fail and show that
// turning on is then undone, while turning off still holds until the app closes. This record is
// the valid flash that the tests vary.
const json flash = {{"fromVersion", "1.0.0"}, {"toVersion", "1.1.0"}, {"imageSha256", "ABCdef09"},
                    {"result", "ok"},         {"step", "verify"},     {"durationSeconds", 30}};

// Works on a copy, so the shared record stays as it is. A key it doesn't have, such as "retried",
// is added.
json flash_with(const std::string& key, json value) {
    json r = flash;
    r[key] = std::move(value);
    return r;
}

// An app on a server that refuses the install report. Consent should be changed through the helper
// here, which returns after the sync it started has ended; otherwise that sync could still be
// changing the state while a test reads it.
class StatsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The syncs the consent changes start change nothing here: the install report is
        // refused and deletions are not routed (404), so the commands' effects stay visible.
        server.route(std::string(test::base_path) + "/stats/install", status_only(500), "POST");
        t = test::service_app(base_of(server));
    }
    // Each change here starts a sync that makes one request; wait until it is over.
    test::Outcome consent(bool on) {
        // Counted before the command runs, because the sync may send its request before the
        // command has returned. Waiting for the request comes first: the gate alone could look
        // idle when the sync has not started yet.
        const auto before = server.requests().size();
        auto o = t->invoke("stats_set_consent", {{"on", on}});
        EXPECT_TRUE(wait_until([&] { return server.requests().size() > before; }));
        EXPECT_TRUE(wait_until([&] { return !t->app().state<StatsState>()->gate.running(); }));
        return o;
    }
    fake::FakeServer server;
    std::unique_ptr<test::TestApp> t;
};

TEST_F(StatsCommands, StatusAnswersAvailabilityAndChoice) {
    // Null means that no choice was made yet, which is not the same as false.
    EXPECT_EQ(t->invoke("stats_status").value.dump(), R"({"available":true,"consent":null})");
    ASSERT_TRUE(consent(true).ok);
    EXPECT_EQ(t->invoke("stats_status").value.dump(), R"({"available":true,"consent":true})");
    ASSERT_TRUE(consent(false).ok);
    EXPECT_EQ(t->invoke("stats_status").value.dump(), R"({"available":true,"consent":false})");
}

TEST_F(StatsCommands, ConsentOnAndOff) {
    test::LogCapture logs;
    ASSERT_TRUE(consent(true).ok);
    const auto id = stats_snapshot(t->app()).install_id;
    ASSERT_TRUE(id);
    ASSERT_TRUE(consent(true).ok);
    EXPECT_EQ(stats_snapshot(t->app()).install_id, id); // the same id when turned on twice

    // Puts an event in the queue by hand, so that turning off has something to clear.
    test::edit_stats(t->app(), [](StatsFile& f) { f.queue = {test::app_event("2025-03-07")}; });
    ASSERT_TRUE(consent(false).ok);
    // Turning off clears the id, the time of the last report and the queue. The id moves to
    // pending_delete, because the server still has to be told which copy to delete.
    StatsFile f = stats_snapshot(t->app());
    EXPECT_EQ(f.consent, false);
    EXPECT_FALSE(f.install_id);
    EXPECT_FALSE(f.last_report);
    EXPECT_TRUE(f.queue.empty());
    EXPECT_EQ(f.pending_delete, id);
    ASSERT_TRUE(consent(false).ok);
    EXPECT_EQ(stats_snapshot(t->app()).pending_delete, id); // unchanged without an id

    // Off, then on: a new id. Turned off again before the server accepted the first deletion,
    // the newer id replaces the older one.
    ASSERT_TRUE(consent(true).ok);
    const auto second = stats_snapshot(t->app()).install_id;
    ASSERT_TRUE(second);
    EXPECT_NE(second, id);
    ASSERT_TRUE(consent(false).ok);
    // There is room for one waiting deletion, so the second id takes the place of the first.
    EXPECT_EQ(stats_snapshot(t->app()).pending_delete, second);

    const auto lines = logs.lines(stats_log_target);
    // Three calls each way, including the two that repeated the current choice: those are logged
    // as well.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Usage statistics turned on"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Usage statistics turned off"), 3);
    EXPECT_TRUE(test::never_logged(logs, *id));
    EXPECT_TRUE(test::never_logged(logs, *second));
}

TEST_F(StatsCommands, OffThenOnSendsTheReportAtOnce) {
    // A separate server, because the fixture's own one refuses the install report and last_report
    // would stay empty.
    fake::FakeServer plain;
    plain.route(std::string(test::base_path) + "/stats/install", status_only(204), "POST");
    auto app = test::service_app(base_of(plain));
    ASSERT_TRUE(app->invoke("stats_set_consent", {{"on", false}}).ok);
    // Follows without waiting for the sync of the first change. The report must go out even if
    // that sync is still running.
    ASSERT_TRUE(app->invoke("stats_set_consent", {{"on", true}}).ok);
    EXPECT_TRUE(wait_until([&] { return stats_snapshot(app->app()).last_report.has_value(); }));
}

TEST_F(StatsCommands, PedalIsKeptInMemoryOnly) {
    // Copies the value under its mutex, so the checks can use it after the lock is released.
    auto pedal = [&] {
        std::lock_guard lock(t->app().state<StatsState>()->pedal_mutex);
        return t->app().state<StatsState>()->pedal;
    };
    ASSERT_TRUE(t->invoke("stats_set_pedal", {{"pedal", {{"firmwareVersion", "1.4.0"}}}}).ok);
    ASSERT_TRUE(pedal());
    EXPECT_EQ(pedal()->firmware_version, "1.4.0");
    EXPECT_FALSE(pedal()->build_id);
    // The record may also come as an array in field order, first the firmware version and then the
    // build id.
    ASSERT_TRUE(t->invoke("stats_set_pedal", {{"pedal", json::array({"2.0.0", "b1"})}}).ok);
    EXPECT_EQ(pedal()->build_id, "b1");
    ASSERT_TRUE(t->invoke("stats_set_pedal", {{"pedal", nullptr}}).ok);
    EXPECT_FALSE(pedal());
    // Sets a pedal again, so that the next call has something to clear. Leaving the argument out
    // works like null.
    ASSERT_TRUE(t->invoke("stats_set_pedal", {{"pedal", {{"firmwareVersion", "1"}}}}).ok);
    auto missing = t->invoke("stats_set_pedal");
    ASSERT_TRUE(missing.ok);
    EXPECT_EQ(missing.value, nullptr);
    EXPECT_FALSE(pedal());
    // Searches the text of the whole file, so the pedal's version would be found wherever it was
    // written.
    EXPECT_EQ(test::read_file(test::stats_path(*t))->find("firmwareVersion"), std::string::npos);
}

TEST_F(StatsCommands, BadRecordsAreRefusedByTheBridge) {
    // A missing field, a wrong type, an array that is too short and a bare string. The build id
    // may be left out of an object, but an array needs both elements.
    const std::pair<json, std::string> cases[] = {
        {{{"pedal", {{"buildId", "x"}}}},
         "invalid args `pedal` for command `stats_set_pedal`: missing field `firmwareVersion`"},
        {{{"pedal", {{"firmwareVersion", 1}}}},
         "invalid args `pedal` for command `stats_set_pedal`: invalid type: integer `1`, "
         "expected a string"},
        {{{"pedal", json::array({"1.0.0"})}},
         "invalid args `pedal` for command `stats_set_pedal`: invalid length 1, expected struct "
         "StatsPedal with 2 elements"},
        {{{"pedal", "1.0.0"}},
         "invalid args `pedal` for command `stats_set_pedal`: invalid type: "
         "string \"1.0.0\", expected struct StatsPedal"},
    };
    for (const auto& [args, text] : cases) {
        auto o = t->invoke("stats_set_pedal", args);
        EXPECT_FALSE(o.ok) << args;
        EXPECT_EQ(o.value, text);
    }
    // Sent as raw text, because a JSON object built in the test cannot hold the same key twice.
    auto twice = t->invoke_text("stats_set_pedal",
                                R"({"pedal":{"firmwareVersion":"1","firmwareVersion":"2"}})");
    EXPECT_EQ(twice.value, "invalid args `pedal` for command `stats_set_pedal`: duplicate field "
                           "`firmwareVersion`");

    // The duration must be written as a whole number: 5.0 is refused for its type and -1 for its
    // value. The array of five elements is too short, though RecordedFlashes shows that six are
    // enough.
    const std::pair<json, std::string> records[] = {
        {flash_with("durationSeconds", 5.0), "invalid type: floating point `5.0`, expected u64"},
        {flash_with("durationSeconds", -1), "invalid value: integer `-1`, expected u64"},
        {flash_with("retried", "yes"), "invalid type: string \"yes\", expected a boolean"},
        {[] {
             json r = flash;
             r.erase("step");
             return r;
         }(),
         "missing field `step`"},
        {json::array({"1", "2", "3", "ok", "write"}),
         "invalid length 5, expected struct FlashRecord with 7 elements"},
    };
    for (const auto& [record, why] : records) {
        auto o = t->invoke("stats_record_flash", {{"record", record}});
        EXPECT_FALSE(o.ok) << record;
        EXPECT_EQ(o.value, "invalid args `record` for command `stats_record_flash`: " + why);
    }
    EXPECT_EQ(t->invoke("stats_set_consent", {{"on", "yes"}}).value,
              "invalid args `on` for command `stats_set_consent`: invalid type: string \"yes\", "
              "expected a boolean");
}

TEST_F(StatsCommands, RecordedFlashes) {
    // Undecided: nothing is recorded.
    ASSERT_TRUE(t->invoke("stats_record_flash", {{"record", flash}}).ok);
    EXPECT_TRUE(stats_snapshot(t->app()).queue.empty());

    ASSERT_TRUE(consent(true).ok);
    test::LogCapture logs;
    // Seven records, of which six are queued. "OK" and "busy" are not known results and are stored
    // as "failed"; the comparison minds upper and lower case. The unknown step "dance" drops its
    // record with a warning. The array with six elements leaves out the last field, "retried",
    // which then counts as false.
    const json records[] = {
        flash,
        flash_with("result", "OK"),
        flash_with("result", "busy"),
        flash_with("result", "severalDuziro"),
        flash_with("step", "dance"),
        json::array({"1.0.0", "1.1.0", "ABCdef09", "noPedal", "detach", 3}),
        json::array({"1.0.0", "1.1.0", "ABCdef09", "timeout", "write", 3, true}),
    };
    for (const auto& record : records) {
        auto o = t->invoke("stats_record_flash", {{"record", record}});
        ASSERT_TRUE(o.ok) << o.value;
        // The answer is null even for the record that is dropped, so the caller does not learn of
        // it.
        EXPECT_EQ(o.value, nullptr);
    }
    const StatsFile f = stats_snapshot(t->app());
    ASSERT_EQ(f.queue.size(), 6u);
    const std::vector<std::string> want = {"ok",      "failed", "failed", "severalDuziro",
                                           "noPedal", "timeout"};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& e = std::get<FirmwareFlashEvent>(f.queue[i]);
        EXPECT_EQ(e.result, want[i]);
        // The records hold "ABCdef09"; the hash is stored in lower case.
        EXPECT_EQ(e.image_sha256, "abcdef09");
        // The record has no day of its own, so it comes from the clock.
        EXPECT_EQ(e.day, day_from_unix_seconds(unix_seconds_now()));
        // Only the last record, the array with seven elements, says true.
        EXPECT_EQ(e.retried, i == 5);
    }
    EXPECT_EQ(logs.lines(stats_log_target),
              std::vector<std::string>{"WARN Usage statistics: unknown flash step dance"});
    // Events are written to the file as they are recorded and do not wait for a sync.
    EXPECT_EQ(test::read_file(test::stats_path(*t)), stats_file_text(f));

    ASSERT_TRUE(consent(false).ok);
    ASSERT_TRUE(t->invoke("stats_record_flash", {{"record", flash}}).ok);
    EXPECT_TRUE(stats_snapshot(t->app()).queue.empty());
}

TEST_F(StatsCommands, AppUpdateResults) {
    // No choice was made yet, so this result is not kept.
    record_app_update_result(t->app(), "1.2.3", "1.3.0", "cancelled");
    EXPECT_TRUE(stats_snapshot(t->app()).queue.empty());
    ASSERT_TRUE(consent(true).ok);
    test::LogCapture logs;
    // Three of the four are known. "exploded" is dropped with a warning, whereas an unknown flash
    // result is kept as "failed".
    for (const char* result : {"downloadFailed", "signatureRefused", "cancelled", "exploded"})
        record_app_update_result(t->app(), "1.2.3", "1.3.0", result);
    const StatsFile f = stats_snapshot(t->app());
    ASSERT_EQ(f.queue.size(), 3u);
    // Index 1 is the second result, so the events stand in the order they were recorded.
    EXPECT_EQ(std::get<AppUpdateEvent>(f.queue[1]),
              (AppUpdateEvent{day_from_unix_seconds(unix_seconds_now()), "1.2.3", "1.3.0",
                              "signatureRefused"}));
    EXPECT_EQ(
        logs.lines(stats_log_target),
        std::vector<std::string>{"WARN Usage statistics: unknown app update result exploded"});
    EXPECT_EQ(test::read_file(test::stats_path(*t)), stats_file_text(f));
}

TEST(StatsCommandsNoServer, ABuildWithoutServerAnswersAsDesigned) {
    auto t = test::service_app("");
    EXPECT_EQ(t->invoke("stats_status").value.dump(), R"({"available":false,"consent":null})");
    // Turning on is the one call here that fails. The others answer as usual and have no lasting
    // effect.
    auto on = t->invoke("stats_set_consent", {{"on", true}});
    EXPECT_FALSE(on.ok);
    EXPECT_EQ(on.value, "This build sends no usage statistics");
    auto rec = t->invoke("stats_record_flash", {{"record", flash}});
    EXPECT_TRUE(rec.ok);
    EXPECT_EQ(rec.value, nullptr);
    EXPECT_TRUE(t->invoke("stats_set_pedal", {{"pedal", {{"firmwareVersion", "1"}}}}).ok);
    record_app_update_result(t->app(), "1.2.3", "1.3.0", "cancelled");
    // The state equals a fresh one, and no file was created for it. The pedal set above is kept
    // elsewhere and does not show here.
    EXPECT_EQ(stats_snapshot(t->app()), StatsFile{});
    EXPECT_FALSE(std::filesystem::exists(test::stats_path(*t)));
}

// A folder in the temporary file's place makes every save fail, as a full disk would.
std::filesystem::path blocker(test::TestApp& t) {
    return test::stats_path(t).parent_path() / "usage-statistics.json.tmp";
}
// The folder that holds the statistics file must exist already: create_directory makes just the
// last folder of a path and throws if its parent is missing.
void block_saves(test::TestApp& t) {
    std::filesystem::create_directory(blocker(t));
}

TEST(StatsCommandsUnstored, OnThatCannotBeStoredLeavesStatisticsOffAndSaysSo) {
    fake::FakeServer server;
    auto t = test::service_app(base_of(server));
    block_saves(*t);
    test::LogCapture logs;
    auto on = t->invoke("stats_set_consent", {{"on", true}});
    EXPECT_FALSE(on.ok);
    EXPECT_EQ(on.value, "Usage statistics stay off, because the choice could not be saved: " +
                            blocker(*t).string() + " is not a regular file");
    // The choice goes back to undecided and not to false, as if it had never been made.
    EXPECT_EQ(t->invoke("stats_status").value.dump(), R"({"available":true,"consent":null})");
    EXPECT_FALSE(stats_snapshot(t->app()).install_id);
    // Nothing is recorded or sent.
    EXPECT_EQ(t->invoke("stats_record_flash", {{"record", flash_with("result", "timeout")}}).value,
              nullptr);
    EXPECT_TRUE(stats_snapshot(t->app()).queue.empty());
    // Checked at once and without waiting, because no sync should have started.
    EXPECT_FALSE(t->app().state<StatsState>()->gate.running());
    EXPECT_TRUE(server.requests().empty());
    const auto lines = logs.lines(stats_log_target);
    // One warning and nothing else, so the log does not claim that statistics were turned on.
    EXPECT_EQ(lines, std::vector<std::string>{"WARN Couldn't store the usage statistics state: " +
                                              blocker(*t).string() + " is not a regular file"});
}

TEST(StatsCommandsUnstored, OffThatCannotBeStoredHoldsUntilTheAppClosesAndSaysSo) {
    fake::FakeServer server;
    const std::string id = "0b7f4f5e-8d2c-4e4a-9a43-3c1f6d2a9b10";
    const std::string delete_path = std::string(test::base_path) + "/stats/install/" + id;
    server.route(delete_path, status_only(204), "DELETE");
    // On, with the day's report sent and one event waiting.
    const json stored = {{"consent", true},
                         {"installId", id},
                         {"lastReport", unix_seconds_now()},
                         {"queue", json::array({{{"kind", "appUpdate"},
                                                 {"day", day_from_unix_seconds(unix_seconds_now())},
                                                 {"fromVersion", "1.2.3"},
                                                 {"toVersion", "1.3.0"},
                                                 {"result", "cancelled"}}})}};
    auto t = test::service_app(base_of(server), stored.dump());
    // Makes sure the stored file was read as intended; an empty queue later on would otherwise
    // prove nothing.
    ASSERT_EQ(stats_snapshot(t->app()).queue.size(), 1u);
    // Read before saving is blocked, to compare with the file at the end.
    const std::string on_disk = *test::read_file(test::stats_path(*t));
    block_saves(*t);

    // Saving fails here as well, but the choice takes effect in memory. Turning on is undone in
    // the same situation, so a failed save always ends with statistics off.
    auto off = t->invoke("stats_set_consent", {{"on", false}});
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.value, "Usage statistics are off until the app closes, because the choice could "
                         "not be saved: " +
                             blocker(*t).string() + " is not a regular file");
    // Off at once: nothing queued, nothing reported; the server's copy is deleted.
    EXPECT_EQ(t->invoke("stats_status").value.dump(), R"({"available":true,"consent":false})");
    EXPECT_EQ(t->invoke("stats_record_flash", {{"record", flash_with("result", "timeout")}}).value,
              nullptr);
    EXPECT_TRUE(stats_snapshot(t->app()).queue.empty());
    // First the deletion must arrive, then the sync must end. Without the second wait, a request
    // sent after the deletion could be missed by the loop below.
    EXPECT_TRUE(wait_until([&] { return server.count(delete_path) == 1; }));
    EXPECT_TRUE(wait_until([&] { return !t->app().state<StatsState>()->gate.running(); }));
    // Neither the waiting event nor an install report was sent, just the deletion.
    for (const auto& r : server.requests())
        EXPECT_EQ(r.method, "DELETE") << r.target;
    // The file still holds what the next start will find.
    EXPECT_EQ(test::read_file(test::stats_path(*t)), on_disk);

    // Once the file can be written, the same choice is stored.
    std::filesystem::remove(test::stats_path(*t).parent_path() / "usage-statistics.json.tmp");
    // The choice is already off in memory, yet the command must write the file again and not stop
    // because nothing changed.
    auto again = t->invoke("stats_set_consent", {{"on", false}});
    EXPECT_TRUE(again.ok) << again.value;
    EXPECT_EQ(json::parse(*test::read_file(test::stats_path(*t)))["consent"], false);
}

} // namespace
} // namespace hvn
