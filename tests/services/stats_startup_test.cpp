// The statistics step of start-up: the state in every build, the file, the "installed" event.
#include <gtest/gtest.h>

#include "services/stats.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

using test::read_file;
using test::service_app;
using test::stats_path;
using test::stats_snapshot;

// Any text that isn't blank makes this a build with a server, which turns on the file and the
// "installed" event. The tests here look only at the start-up and never ask for a sync.
constexpr const char* base = "https://127.0.0.1:9/configurator/v1";

// consent and id are pasted in as raw JSON, so a caller passes null or a text with its own quotes;
// last_version gets its quotes here. The queued event is dated 2099 because future events survive
// the pruning by age, which keeps the counts in the tests steady.
std::string file_with(const std::string& last_version, const char* consent, const char* id) {
    return std::string(R"({"consent": )") + consent + R"(, "installId": )" + id +
           R"(, "lastAppVersion": ")" + last_version + R"(", "queue": [
             {"kind": "appUpdate", "day": "2099-01-01", "fromVersion": "1.0.0",
              "toVersion": "1.2.2", "result": "cancelled"}]})";
}

TEST(StatsStartup, BuildWithoutServerKeepsEverythingInMemory) {
    // A base of nothing but blanks counts as no server. The state must exist all the same, since
    // other code looks it up in every build.
    auto t = service_app("  \t");
    ASSERT_TRUE(t->app().state<StatsState>());
    EXPECT_EQ(stats_snapshot(t->app()), StatsFile{});
    EXPECT_FALSE(std::filesystem::exists(stats_path(*t)));
    // The unset path is what keeps later saves off the disk: save_stats_file then writes nothing.
    EXPECT_FALSE(t->app().state<StatsState>()->path);
}

// The stored 1.2.2 differs from the running 1.2.3, and consent and an id are present, so the start
// adds an event from the old to the new version. It goes behind the one already in the file, hence
// index 1.
TEST(StatsStartup, AnOlderVersionWithConsentQueuesInstalled) {
    auto t = service_app(base, file_with("1.2.2", "true", R"("the-id")"));
    const StatsFile f = stats_snapshot(t->app());
    EXPECT_EQ(f.last_app_version, "1.2.3");
    ASSERT_EQ(f.queue.size(), 2u);
    const auto& e = std::get<AppUpdateEvent>(f.queue[1]);
    EXPECT_EQ(e.day, day_from_unix_seconds(unix_seconds_now()));
    EXPECT_EQ(e.from_version, "1.2.2");
    EXPECT_EQ(e.to_version, "1.2.3");
    EXPECT_EQ(e.result, "installed");
    EXPECT_EQ(read_file(stats_path(*t)), stats_file_text(f));

    // The next start finds the running version and queues nothing more.
    const std::string saved = *read_file(stats_path(*t));
    // Starts a second app from the first one's saved text. Its lastAppVersion is already 1.2.3, so
    // a restart doesn't report the same update twice.
    auto again = service_app(base, saved);
    EXPECT_EQ(stats_snapshot(again->app()).queue.size(), 2u);
}

TEST(StatsStartup, NoInstalledEventWithoutItsConditions) {
    // Each case breaks one condition: the version is unchanged, consent is refused, consent was
    // never answered, or there is no install id.
    const std::string cases[] = {
        file_with("1.2.3", "true", R"("the-id")"),
        file_with("1.2.2", "false", R"("the-id")"),
        file_with("1.2.2", "null", R"("the-id")"),
        file_with("1.2.2", "true", "null"),
    };
    for (const auto& file : cases) {
        auto t = service_app(base, file);
        const StatsFile f = stats_snapshot(t->app());
        // The one event left is the one from the file. The running version is stored in all four
        // cases, so a later consent doesn't bring up an old update.
        EXPECT_EQ(f.queue.size(), 1u) << file;
        EXPECT_EQ(f.last_app_version, "1.2.3") << file;
    }
}

TEST(StatsStartup, ABrokenFileReadsAsDefaultsAndIsReplaced) {
    // A cut-off text, a repeated key, an unknown event kind and a stray control byte. The middle
    // two contain a readable consent, which must not be taken over from a refused file.
    const char* cases[] = {"{\"consent\": true", "{\"consent\": true, \"consent\": true}",
                           R"({"queue": [{"kind": "unknownKind"}], "consent": true})", "\x01"};
    for (const char* file : cases) {
        test::LogCapture logs;
        auto t = service_app(base, std::string(file));
        StatsFile want;
        // The start stores the running version even after a refused file, so the outcome is not
        // quite a plain StatsFile.
        want.last_app_version = "1.2.3";
        EXPECT_EQ(stats_snapshot(t->app()), want) << file;
        EXPECT_EQ(read_file(stats_path(*t)), stats_file_text(want)) << file;
        EXPECT_TRUE(logs.lines(stats_log_target).empty()) << file;
    }
}

TEST(StatsStartup, ALeftoverTemporaryFileIsIgnored) {
    // A crash between writing the temporary file and the rename leaves both behind.
    test::TestAppOptions options;
    options.config.server_base = base;
    // Setup is held back so that both files can be in place before setup_app reads the folder.
    options.run_setup = false;
    test::TestApp t(options);
    std::filesystem::create_directories(t.root() / "data");
    StatsFile kept;
    kept.consent = true;
    kept.install_id = "kept-id";
    kept.last_app_version = "1.2.3";
    // The unnamed stream closes at the end of the statement, which puts the text on disk before
    // the start below.
    std::ofstream(stats_path(t)) << stats_file_text(kept);
    std::ofstream(t.root() / "data" / "usage-statistics.json.tmp") << "{\"consent\": fal";
    t.app().states().manage(std::make_shared<ServiceTimings>(test::quiet_timings()));
    setup_app(t.app());
    // The stored version is already the running one, so no event is added and the state must come
    // back unchanged.
    EXPECT_EQ(stats_snapshot(t.app()), kept);
    EXPECT_FALSE(std::filesystem::exists(t.root() / "data" / "usage-statistics.json.tmp"));
}

} // namespace
} // namespace hvn
