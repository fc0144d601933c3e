/*
 * Checks how the firmware catalogue is fetched, filtered by the staged rollout and stored. The
 * first two tests call the hold-back and expiry rules directly with tables of values. The others
 * run the fetch_firmware_catalogue command, nearly all against a fake server, and look at the
 * answered view, the log lines or the list kept in FirmwareState. In those tests the routes and
 * settings must be in place before the fetch that is to see them. The last two overlap a slow
 * fetch with a fast one to show that the order of starting, not of finishing, decides what is
 * stored.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/firmware_helpers.hpp"

namespace hvn::test {
namespace {

// Version and digest equal the defaults of rel, so a table case that changes one of them, or the
// kind, fails to match for that reason alone.
CatalogueEntry entry(const std::string& channel, bool security = false) {
    CatalogueEntry e;
    e.version = "1.4.2";
    e.channel = channel;
    e.sha256 = std::string(64, 'a');
    e.security = security;
    return e;
}

RolloutRelease rel(int share, bool paused = false,
                   std::optional<std::string> sha = std::string(64, 'a'),
                   const std::string& kind = "firmware", const std::string& version = "1.4.2") {
    return RolloutRelease{kind, version, std::move(sha), static_cast<std::uint8_t>(share), paused};
}

TEST(RolloutHoldBack, Table) {
    using Releases = std::optional<std::vector<RolloutRelease>>;
    struct Case {
        CatalogueEntry e;
        Releases releases;
        int number;
        bool held;
    };
    // A staged entry is offered when the installation's number is below the share: number 37
    // passes with share 38 but not with 37. With numbers from 0 to 99, share 0 therefore reaches
    // nobody and share 100 everybody. A release matches only if kind, version and digest all
    // agree, and a security entry is let through before any of this counts.
    const Case cases[] = {
        {entry("staged"), std::nullopt, 0, true}, // no rollout at all
        {entry("stable"), std::nullopt, 99, false},
        {entry("staged"), Releases(std::vector<RolloutRelease>{}), 0, true}, // no matching release
        {entry("staged"), Releases(std::vector<RolloutRelease>{rel(38)}), 37, false},
        {entry("staged"), Releases(std::vector<RolloutRelease>{rel(37)}), 37, true},
        {entry("staged"), Releases(std::vector<RolloutRelease>{rel(0)}), 0,
         true}, // share 0 never offered
        {entry("staged"), Releases(std::vector<RolloutRelease>{rel(100)}), 99,
         false}, // share 100 always
        {entry("stable"), Releases(std::vector<RolloutRelease>{rel(100, true)}), 0,
         true}, // paused holds back stable too
        {entry("staged", true), Releases(std::vector<RolloutRelease>{rel(0, true)}), 99,
         false}, // never a security entry
        {entry("staged", true), std::nullopt, 99, false},
        {entry("staged"), Releases(std::vector<RolloutRelease>{rel(100, false, std::nullopt)}), 0,
         true}, // no digest: no match
        {entry("staged"),
         Releases(std::vector<RolloutRelease>{rel(100, false, std::string(64, 'b'))}), 0, true},
        {entry("staged"),
         Releases(std::vector<RolloutRelease>{rel(100, false, std::string(64, 'a'), "app")}), 0,
         true},
        {entry("staged"),
         Releases(std::vector<RolloutRelease>{
             rel(100, false, std::string(64, 'a'), "firmware", "1.4.3")}),
         0, true},
        {entry("staged"), Releases(std::vector<RolloutRelease>{rel(10), rel(100)}), 50,
         true}, // only the first match counts
        {entry("stable"), Releases(std::vector<RolloutRelease>{rel(100), rel(100, true)}), 50,
         false},
        {entry("beta"), Releases(std::vector<RolloutRelease>{rel(0)}), 99, false},
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(held_back_by_rollout(c.e, c.releases, static_cast<std::uint8_t>(c.number)),
                  c.held)
            << "case " << i++;
}

TEST(CatalogueExpiry, SecondsAndReadableDates) {
    // 2030-01-01T00:00:00Z is 1893456000 seconds after 1970.
    const std::int64_t t = 1'893'456'000;
    // The expiry second itself is still in date; only a later second is past it.
    EXPECT_FALSE(catalogue_out_of_date("2030-01-01T00:00:00Z", t));
    EXPECT_FALSE(catalogue_out_of_date("2030-01-01T00:00:00.9Z", t));
    EXPECT_TRUE(catalogue_out_of_date("2030-01-01T00:00:00Z", t + 1));
    EXPECT_TRUE(catalogue_out_of_date("2029-12-31T23:59:59Z", t));
    EXPECT_FALSE(catalogue_out_of_date(std::nullopt, t));
    // The year 2000 lies long before t, so false here means that an impossible month makes the
    // date unreadable, and an unreadable date never expires a catalogue. Day 0 and plain words
    // below follow the same rule.
    EXPECT_FALSE(catalogue_out_of_date("2000-13-01T00:00:00Z", t));
    EXPECT_FALSE(catalogue_out_of_date("2000-01-00T00:00:00Z", t));
    EXPECT_FALSE(catalogue_out_of_date("yesterday", t));
    EXPECT_TRUE(catalogue_out_of_date("1970-01-01T00:00:00Z", 1));
    // Noon on a leap day is 1709208000, so this pair fails if the day count leaves out 29
    // February.
    EXPECT_TRUE(catalogue_out_of_date("2024-02-29T12:00:00Z", 1'709'208'001));
    EXPECT_FALSE(catalogue_out_of_date("2024-02-29T12:00:00Z", 1'709'208'000));
}

json two_entries(FirmwareWorld& w) {
    json fw = json::array();
    fw.push_back(w.serve_image(fake::build_image({}), "1.4.2", "stable.bin", "stable"));
    fake::ImageLayout s;
    // The image's own version becomes 1.4.3, in step with the version given to its catalogue
    // entry. Callers rely on the order: index 0 is stable, index 1 is staged.
    s.revision = 3;
    fw.push_back(w.serve_image(fake::build_image(s), "1.4.3", "staged.bin", "staged"));
    return fw;
}

std::vector<std::string> versions(const json& view) {
    std::vector<std::string> out;
    for (const auto& e : view["entries"])
        out.push_back(e["version"]);
    return out;
}

TEST(FirmwareList, RolloutHoldsBackWhatTheShareSaysForThisInstallation) {
    FirmwareWorld w;
    const json fw = two_entries(w);
    w.publish(payload(fw));
    // Opening a file for writing doesn't create its directory, so that has to exist first.
    std::filesystem::create_directories(w.data_dir());
    // Fixes the installation's number at 37, which makes the outcome of each share predictable.
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the first fetch.
    std::ofstream(w.data_dir() / channels_file_name) << R"({"rolloutNumber":37})";
    // A rollout release is matched by digest, so it must carry the one of the image actually
    // served.
    const std::string staged_sha = fw[1]["sha256"];
    auto rollout_with_share = [&](int share) {
        return json{{"releases",
                     {{{"kind", "firmware"},
                       {"version", "1.4.3"},
                       {"sha256", staged_sha},
                       {"share", share},
                       {"paused", false}}}}}
            .dump();
    };
    // Share 37 covers the numbers 0 to 36, which just leaves out this installation; share 38
    // further down just includes it.
    w.publish_rollout(rollout_with_share(37));
    LogCapture logs;
    auto held = w.fetch_list();
    ASSERT_TRUE(held.ok) << held.value;
    EXPECT_EQ(versions(held.value), std::vector<std::string>{"1.4.2"});
    const auto lines = logs.lines(firmware_log_target);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO Firmware catalogue: 1 entries held back by the rollout"),
              lines.end());

    w.publish_rollout(rollout_with_share(38));
    auto offered = w.fetch_list();
    EXPECT_EQ(versions(offered.value), (std::vector<std::string>{"1.4.2", "1.4.3"}));

    // The rollout file cannot be had: the last valid one is used.
    w.server->route(std::string(api_path) + "/rollout.json", fake::text("down", 503));
    EXPECT_EQ(versions(w.fetch_list().value), (std::vector<std::string>{"1.4.2", "1.4.3"}));
}

TEST(FirmwareList, WithoutAnyRolloutStagedEntriesAreHeldBack) {
    FirmwareWorld w;
    w.publish(payload(two_entries(w)));
    w.server->route(std::string(api_path) + "/rollout.json", fake::text("missing", 404));
    LogCapture logs;
    auto o = w.fetch_list();
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(versions(o.value), std::vector<std::string>{"1.4.2"});
    const auto lines = logs.lines(release_channels_log_target);
    // The exact count also rules out a second warning for the same missing file.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "WARN Rollout: " + w.url("/rollout.json") +
                            " answered 404 Not Found; no staged releases");
}

TEST(FirmwareList, ExpiredCatalogueIsStillUsedWithOneWarning) {
    FirmwareWorld w;
    json p = payload(json::array());
    // Being out of date is only reported: the fetch still succeeds and sets outOfDate in its
    // answer.
    p["expires"] = "2001-02-03T04:05:06Z";
    w.publish(p);
    LogCapture logs;
    auto o = w.fetch_list();
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.value["outOfDate"], true);
    EXPECT_EQ(o.value["entries"], json::array());
    const auto lines = logs.lines(firmware_log_target);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "WARN Firmware catalogue from " + w.url("/firmware/catalogue.json") +
                             " is past its expiry Some(\"2001-02-03T04:05:06Z\")"),
              1);
    // With no entries to name, the line ends right after the colon and space.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO Firmware catalogue from " + w.url("/firmware/catalogue.json") + ": "),
              lines.end());
}

TEST(FirmwareList, NoServerMeansNoList) {
    TestApp t;
    auto o = t.invoke("fetch_firmware_catalogue");
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.value, "No HVN server, so no firmware list");
    // The refused command leaves the generation at 0, so it doesn't count as a fetch that could
    // outrank a later one.
    EXPECT_EQ(t.app().state<FirmwareState>()->firmware_list.generation, 0u);
}

TEST(FirmwareList, BetaFlagIsAnswered) {
    FirmwareWorld w;
    w.publish(payload());
    ASSERT_TRUE(w.app->invoke("set_beta_releases", {{"on", true}}).ok);
    EXPECT_EQ(w.fetch_list().value["betaReleases"], true);
}

// A slow first answer: the fetch that started later decides, whichever finishes first.
TEST(FirmwareList, AnOlderFetchNeverReplacesANewerList) {
    FirmwareWorld w;
    const json fw = two_entries(w);
    json old_list = payload(json::array({fw[0]}));
    json new_list = payload(json::array({fw[0]}));
    // Both lists hold the same version, so the notes are what tells them apart.
    new_list["firmware"][0]["notes"] = "newer";
    fake::Response slow = fake::json_body(fake::envelope(old_list.dump()).dump());
    slow.head_delay = std::chrono::milliseconds(1500);
    // Answers are given out in the order of the requests: the first gets the slow old list, the
    // second the quick new one.
    w.server->route_sequence(std::string(api_path) + "/firmware/catalogue.json",
                             {slow, fake::json_body(fake::envelope(new_list.dump()).dump())});
    const auto a = w.app->start("fetch_firmware_catalogue");
    // Waiting until the server has seen the first request makes sure that it takes the slow answer
    // and that its fetch really is the older one. Without this the second fetch might get ahead.
    while (w.server->count(std::string(api_path) + "/firmware/catalogue.json") < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto b = w.fetch_list();
    ASSERT_TRUE(b.ok) << b.value;
    auto a_outcome = w.app->transport->wait(a, std::chrono::seconds(30));
    ASSERT_TRUE(a_outcome && a_outcome->ok);
    EXPECT_EQ(a_outcome->value["entries"][0]["notes"], "Better brake"); // its own list, answered
    auto& state = w.firmware();
    // The stored list is shared with the fetches, so it is read under its lock.
    std::lock_guard lock(state.firmware_list_lock);
    ASSERT_EQ(state.firmware_list.entries.size(), 1u);
    EXPECT_EQ(state.firmware_list.entries[0].notes, "newer"); // but not stored
    // Two fetches were started, and the list kept is that of the second.
    EXPECT_EQ(state.firmware_list.generation, 2u);
}

TEST(FirmwareList, AFailedNewestFetchKeepsTheListStoredBefore) {
    FirmwareWorld w;
    const json fw = two_entries(w);
    w.publish(payload(json::array({fw[0]})));
    // Stores the list with 1.4.2, which must survive both fetches below.
    ASSERT_TRUE(w.fetch_list().ok);
    json other = payload(json::array({fw[1]}));
    fake::Response slow = fake::json_body(fake::envelope(other.dump()).dump());
    slow.head_delay = std::chrono::milliseconds(1000);
    // The older fetch will succeed late with 1.4.3, while the newer one fails at once.
    w.server->route_sequence(std::string(api_path) + "/firmware/catalogue.json",
                             {slow, fake::text("broken", 500)});
    // The fetch above already asked for this path. Without clearing the count, the loop below
    // would end before the slow request had arrived.
    w.server->clear_requests();
    const auto a = w.app->start("fetch_firmware_catalogue");
    while (w.server->count(std::string(api_path) + "/firmware/catalogue.json") < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(w.fetch_list().ok);
    ASSERT_TRUE(w.app->transport->wait(a, std::chrono::seconds(30))->ok);
    auto& state = w.firmware();
    std::lock_guard lock(state.firmware_list_lock);
    ASSERT_EQ(state.firmware_list.entries.size(), 1u);
    // 1.4.3 here would mean that the older fetch had been stored after a newer one had started.
    // The newer one's failure neither empties the list nor makes room for the older answer.
    EXPECT_EQ(state.firmware_list.entries[0].version, "1.4.2");
}

} // namespace
} // namespace hvn::test
