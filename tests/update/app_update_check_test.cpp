// The update check against the fake configurator server: which release is offered, and how.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_update_helpers.hpp"

namespace hvn {
namespace {

using test::UpdateWorld;
using test::WorldOptions;

// Each tuple is version, share and paused, in that order, so rollout({{"1.4.0", 51, false}}) gives
// one entry of kind "app" for 1.4.0 with share 51, not paused.
json rollout(std::vector<std::tuple<std::string, int, bool>> apps) {
    // Starts as an explicit empty array, because a default json is null and an empty list would
    // then give "releases": null instead of [].
    json releases = json::array();
    for (const auto& [version, share, paused] : apps)
        releases.push_back(
            {{"kind", "app"}, {"version", version}, {"share", share}, {"paused", paused}});
    return json{{"releases", releases}};
}

// Builds one catalogue entry. The "withdrawn" key is present either way: null for a release in
// good standing, an object with date and reason for a withdrawn one.
json app_release(const std::string& version, bool security, bool withdrawn = false) {
    json r = {{"version", version}, {"security", security}};
    r["withdrawn"] = withdrawn ? json{{"date", "2030-05-02"}, {"reason", "broken"}} : json(nullptr);
    return r;
}

// The outcome is written "upToDate" or "<version> <channel>", with " security" for a security
// release.
struct Case {
    // The cases use designated initialisers, which C++ accepts only in declaration order. Moving a
    // field here breaks the cases that set it together with its neighbours.
    std::string name{};
    std::map<ReleaseChannel, std::string> files{}; // channel -> version (absent: 404)
    std::string expect{};
    // By default the rollout is served but lists nothing. A staged release without an entry is
    // then not offered, unless the catalogue marks it as a security release.
    json rollout = json{{"releases", json::array()}};
    json apps = json::array();
    // This installation's place in a rollout, compared with the share: it is inside when the
    // number is below the share. So 50 is inside share 51 but outside share 50, 0 is outside share
    // 0, and 99 is inside share 100.
    int number = 50;
    bool beta = false;
    // The version the user skipped. Left empty, it goes into the settings as null.
    std::optional<std::string> skipped{};
    // The version the app believes it runs. One that can't be parsed, such as "dev", ends as
    // "upToDate" even when 9.0.0 is listed.
    std::string running = "1.2.3";
};

// Flattens a status into one short text so that a case can state its expectation in a single
// string. A state other than "available" comes back as its bare name, so an unexpected
// "checkFailed" shows up in the failure message.
std::string outcome(const json& status) {
    if (status["state"] != "available")
        return status["state"].get<std::string>();
    // Read after the state test because a const json must not be indexed with a missing key, and a
    // status such as "checkFailed" carries no offer.
    const json& offer = status["offer"];
    return offer["version"].get<std::string>() + " " + offer["channel"].get<std::string>() +
           (offer["security"].get<bool>() ? " security" : "");
}

// Runs the table below, one fresh world per case, and compares the answer of the check, the
// requests the server saw and the views pushed to the page.
TEST(UpdateCheck, ChoosesTheReleaseByChannelRolloutCatalogueAndSkip) {
    using C = ReleaseChannel;
    // Shared by the security cases: the catalogue marks 1.3.1 as a security release that isn't
    // withdrawn.
    const json security_131 = json::array({app_release("1.3.1", true)});
    // A paused entry holds a release on stable, staged and beta alike. A security release passes a
    // missing entry, a pause, a share of 0 and a skip, but withdrawal still wins: 1.4.0 is marked
    // both security and withdrawn, and the older 1.3.0 is offered instead. A version listed on
    // both stable and staged is reported as stable. A skip matches by text, so "1.3.01" doesn't
    // hide 1.3.1.
    const std::vector<Case> cases = {
        {.name = "stable newer", .files = {{C::stable, "1.3.0"}}, .expect = "1.3.0 stable"},
        {.name = "stable equal", .files = {{C::stable, "1.2.3"}}, .expect = "upToDate"},
        {.name = "stable older", .files = {{C::stable, "1.2.0"}}, .expect = "upToDate"},
        {.name = "pre-release of the running version",
         .files = {{C::stable, "1.2.3-rc.1"}},
         .expect = "upToDate"},
        {.name = "release of a running pre-release",
         .files = {{C::stable, "1.2.3"}},
         .expect = "1.2.3 stable",
         .running = "1.2.3-rc.1"},
        {.name = "running version unparsable",
         .files = {{C::stable, "9.0.0"}},
         .expect = "upToDate",
         .running = "dev"},
        {.name = "staged without rollout entry",
         .files = {{C::stable, "1.3.0"}, {C::staged, "1.4.0"}},
         .expect = "1.3.0 stable"},
        {.name = "staged inside its share",
         .files = {{C::stable, "1.3.0"}, {C::staged, "1.4.0"}},
         .expect = "1.4.0 staged",
         .rollout = rollout({{"1.4.0", 51, false}})},
        {.name = "staged at the edge of its share",
         .files = {{C::stable, "1.3.0"}, {C::staged, "1.4.0"}},
         .expect = "1.3.0 stable",
         .rollout = rollout({{"1.4.0", 50, false}})},
        {.name = "share 0 offers nobody",
         .files = {{C::staged, "1.4.0"}},
         .expect = "upToDate",
         .rollout = rollout({{"1.4.0", 0, false}}),
         .number = 0},
        {.name = "share 100 offers everybody",
         .files = {{C::staged, "1.4.0"}},
         .expect = "1.4.0 staged",
         .rollout = rollout({{"1.4.0", 100, false}}),
         .number = 99},
        {.name = "a paused entry holds a stable release",
         .files = {{C::stable, "1.3.0"}},
         .expect = "upToDate",
         .rollout = rollout({{"1.3.0", 100, true}})},
        {.name = "a paused entry holds a staged release",
         .files = {{C::staged, "1.4.0"}},
         .expect = "upToDate",
         .rollout = rollout({{"1.4.0", 100, true}})},
        {.name = "beta while off",
         .files = {{C::stable, "1.3.0"}, {C::beta, "1.5.0-beta.1"}},
         .expect = "1.3.0 stable"},
        {.name = "beta while on",
         .files = {{C::stable, "1.3.0"}, {C::beta, "1.5.0-beta.1"}},
         .expect = "1.5.0-beta.1 beta",
         .beta = true},
        {.name = "a paused entry holds a beta release",
         .files = {{C::beta, "1.5.0"}},
         .expect = "upToDate",
         .rollout = rollout({{"1.5.0", 0, true}}),
         .beta = true},
        {.name = "withdrawn",
         .files = {{C::stable, "1.3.0"}},
         .expect = "upToDate",
         .apps = json::array({app_release("1.3.0", false, true)})},
        {.name = "the newest withdrawn, an older one offered",
         .files = {{C::stable, "1.3.0"}, {C::beta, "1.4.0"}},
         .expect = "1.3.0 stable",
         .apps = json::array({app_release("1.4.0", true, true)}),
         .beta = true},
        {.name = "security staged without an entry",
         .files = {{C::staged, "1.3.1"}},
         .expect = "1.3.1 staged security",
         .apps = security_131},
        {.name = "security paused and outside its share",
         .files = {{C::staged, "1.3.1"}},
         .expect = "1.3.1 staged security",
         .rollout = rollout({{"1.3.1", 0, true}}),
         .apps = security_131},
        {.name = "security even when skipped",
         .files = {{C::stable, "1.3.1"}},
         .expect = "1.3.1 stable security",
         .apps = security_131,
         .skipped = "1.3.1"},
        {.name = "skipped",
         .files = {{C::stable, "1.3.1"}},
         .expect = "upToDate",
         .skipped = "1.3.1"},
        {.name = "the skipped text is compared exactly",
         .files = {{C::stable, "1.3.1"}},
         .expect = "1.3.1 stable",
         .skipped = "1.3.01"},
        {.name = "an older version skipped",
         .files = {{C::stable, "1.3.2"}},
         .expect = "1.3.2 stable",
         .skipped = "1.3.1"},
        {.name = "the same version on two channels",
         .files = {{C::stable, "1.3.0"}, {C::staged, "1.3.0"}},
         .expect = "1.3.0 stable",
         .rollout = rollout({{"1.3.0", 100, false}})},
        {.name = "stable missing, staged read",
         .files = {{C::staged, "1.4.0"}},
         .expect = "1.4.0 staged",
         .rollout = rollout({{"1.4.0", 100, false}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorldOptions o;
        o.version = c.running;
        o.rollout_number = c.number;
        o.beta = c.beta;
        // With automatic download on, an available offer would move on to downloading, and the
        // exact list of pushed states at the end of the loop would no longer hold.
        json settings = {{"autoDownload", false}};
        settings["skipped"] = json_or_null(c.skipped);
        o.settings = settings.dump();
        // A new world for each case keeps the request counts and the pushed views from adding up
        // across cases.
        UpdateWorld w(o);
        // The channels, the rollout and the catalogue are all in place before the start, so the
        // check can't meet a half-prepared server. A channel left out of the map gets no route.
        for (const auto& [channel, version] : c.files)
            w.serve_channel(channel, UpdateWorld::listed(version));
        w.serve_rollout(c.rollout.dump());
        w.serve_catalogue(c.apps);
        w.start();
        auto out = w.invoke("app_update_check_now");
        // A failed ASSERT leaves the whole test, so the remaining cases don't run after it.
        ASSERT_TRUE(out.ok) << out.value;
        EXPECT_EQ(outcome(out.value["status"]), c.expect) << out.value["status"];
        // The beta file must not even be requested while beta is off. Looking at the offer alone
        // would miss a file that was read and then ignored.
        EXPECT_EQ(w.server->count(UpdateWorld::channel_path(ReleaseChannel::beta)),
                  c.beta ? 1u : 0u);
        // Maps the expected text back to a state name: "1.3.0 stable" or "1.3.1 staged security"
        // both mean "available".
        const std::string state = c.expect == "upToDate" ? "upToDate" : "available";
        // Exactly two views per check, whatever the number of channels read.
        EXPECT_EQ(test::states_of(w.pushed()), (std::vector<std::string>{"checking", state}));
    }
}

// Covers two kinds of failure: a build that lacks its key or server, and channels that were asked
// but gave nothing usable.
TEST(UpdateCheck, FailsWithItsReasons) {
    struct FailCase {
        std::string name;
        WorldOptions options;
        std::string why;
        // Zero for both cases: the check gives up before it contacts the server.
        std::size_t requests;
    };
    WorldOptions no_key;
    no_key.with_key = false;
    WorldOptions no_server;
    no_server.with_server = false;
    WorldOptions plain;
    const std::vector<FailCase> cases = {
        {"no key", no_key, "this build has no updater key", 0},
        {"no server", no_server, "this build has no HVN server", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateWorld w(c.options);
        w.start();
        test::LogCapture logs;
        auto out = w.invoke("app_update_check_now");
        // The command itself succeeds. A failed check is reported through the status, not as an
        // error of the call.
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.value["status"], (json{{"state", "checkFailed"}, {"why", c.why}}));
        // The fake server exists even when the app is built without one, which is what makes the
        // count of zero provable.
        EXPECT_EQ(w.server->requests().size(), c.requests);
        EXPECT_EQ(logs.lines(app_update_log_target),
                  (std::vector<std::string>{"WARN App update: check failed: " + c.why}));
    }

    // Every channel unusable: the reasons in channel order, each logged at info.
    UpdateWorld w;
    // "1.3" has two parts and is refused as a version. No route is set for staged, so that one
    // answers 404, and beta is off by default and adds no reason.
    w.serve_channel_text(ReleaseChannel::stable, R"({"version":"1.3","platforms":{}})");
    w.start();
    test::LogCapture logs;
    auto out = w.invoke("app_update_check_now");
    // The message quotes the full address, so the expected text takes the port from the running
    // fake server.
    const std::string staged_error =
        "https://127.0.0.1:" + std::to_string(w.server->port()) +
        "/configurator/v1/app/staged/latest.json answered 404 Not Found";
    // The reasons of the channels are joined with "; " into one line, which serves both the status
    // and the final warning.
    const std::string why = "the update file has version \"1.3\"; " + staged_error;
    EXPECT_EQ(out.value["status"], (json{{"state", "checkFailed"}, {"why", why}}));
    EXPECT_EQ(
        logs.lines(app_update_log_target),
        (std::vector<std::string>{"INFO App update: Stable: the update file has version \"1.3\"",
                                  "INFO App update: Staged: " + staged_error,
                                  "WARN App update: check failed: " + why}));
}

// When the installation can't install the release, the offer is still shown, but with state
// "manual" and a reason. The second half checks the complete view of an installable offer.
TEST(UpdateCheck, OffersWhatThisInstallationCanInstallOrAManualDownload) {
    WorldOptions deb;
    // The release below is listed for the AppImage alone, so a deb installation finds a newer
    // version but no package it could use.
    deb.kind = updater::InstallKind::deb;
    deb.settings = test::no_auto;
    WorldOptions none;
    // An empty kind stands for an installation that can't update itself. The view then shows
    // "kind" as null.
    none.kind.reset();
    none.settings = test::no_auto;
    struct KindCase {
        WorldOptions options;
        std::string state;
        std::string why;
        json kind;
    };
    for (const auto& c : std::vector<KindCase>{
             {deb, "manual", "this release has no package of this kind", "deb"},
             {none, "manual", "this installation can't update itself", nullptr}}) {
        UpdateWorld w(c.options);
        w.serve_channel(ReleaseChannel::stable, UpdateWorld::listed("1.3.0", test::appimage_key));
        w.start();
        auto out = w.invoke("app_update_check_now");
        EXPECT_EQ(out.value["kind"], c.kind);
        EXPECT_EQ(out.value["status"]["state"], c.state);
        EXPECT_EQ(out.value["status"]["why"], c.why);
        EXPECT_EQ(out.value["status"]["command"], nullptr);
        EXPECT_EQ(out.value["status"]["offer"]["installable"], false);
        // The file name is empty rather than null when no package fits, so the page can treat it
        // as a string in both cases.
        EXPECT_EQ(out.value["status"]["offer"]["file"], "");
    }

    // The offer as the page sees it.
    WorldOptions o;
    o.settings = test::no_auto;
    UpdateWorld w(o);
    // The history is cut down for the offer: 1.3.0 and 1.2.5 stay, 1.2.9 goes because the
    // catalogue withdraws it, and 1.2.3 goes because it is the version already running.
    json file = UpdateWorld::update_file(
        "1.3.0", {{test::appimage_key, "https://dl.example/v/HVN_1.3.0_amd64.AppImage", "c2ln"}},
        "What is new",
        json::array({{{"version", "1.3.0"}, {"notes", "What is new"}},
                     {{"version", "1.2.9"}, {"notes", "Withdrawn one"}},
                     {{"version", "1.2.5"}, {"notes", "Older"}},
                     {{"version", "1.2.3"}, {"notes", "Running"}}}));
    // An extra key of the update file that has to reach the offer unchanged.
    file["firmware"] = "2.4.0";
    w.serve_channel(ReleaseChannel::stable, file);
    w.serve_catalogue(json::array({app_release("1.2.9", false, true)}));
    w.start();
    auto out = w.invoke("app_update_check_now");
    // Comparing the dumped text fixes the order of the keys as well as their values. It also shows
    // that "file" is the last part of the package's address.
    EXPECT_EQ(
        out.value.dump(),
        R"({"available":true,"debug":false,"kind":"appImage","autoDownload":false,"skipped":null,)"
        R"("status":{"state":"available","offer":{"version":"1.3.0","channel":"stable",)"
        R"("notes":"What is new","notesByVersion":[{"version":"1.3.0","notes":"What is new"},)"
        R"({"version":"1.2.5","notes":"Older"}],"firmware":"2.4.0","security":false,)"
        R"("file":"HVN_1.3.0_amd64.AppImage","installable":true}},"afterUpdate":null})");
    // The page gets the same view by push as the caller gets as an answer, so the two can't drift
    // apart.
    EXPECT_EQ(w.pushed().back(), out.value);
}

// Without the catalogue nobody can tell whether 1.3.0 was withdrawn. The user may still choose it,
// but the app doesn't fetch it unasked, although automatic download is on.
TEST(UpdateCheck, WithoutACatalogueOffersButNeverDownloadsByItself) {
    UpdateWorld w; // automatic download on
    w.serve_channel(ReleaseChannel::stable, w.release("1.3.0", "package"));
    w.no_catalogue();
    w.start();
    test::LogCapture logs;
    auto out = w.invoke("app_update_check_now");
    EXPECT_EQ(out.value["status"]["state"], "available");
    EXPECT_EQ(out.value["autoDownload"], true);
    const auto lines = logs.lines(app_update_log_target);
    // Guards the indexing below. The four lines are the staged channel without a route, the
    // missing catalogue, the offer, and the download left out.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("INFO App update: Staged: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(
        "WARN App update: no catalogue, so no withdrawn or security versions known: "))
        << lines[1];
    EXPECT_EQ(lines[2], "INFO App update: 1.3.0 available (Stable)");
    EXPECT_EQ(lines[3], "INFO App update: no catalogue, so 1.3.0 isn't downloaded automatically");
    EXPECT_EQ(w.server->count("/packages/HVN-1.3.0.pkg"), 0u);
    EXPECT_EQ(test::states_of(w.pushed()), (std::vector<std::string>{"checking", "available"}));
}

// Follows one held package through three later checks: the same version, a failing check, and a
// server that has nothing newer.
TEST(UpdateCheck, AReadyPackageStaysForItsVersionAndGoesOtherwise) {
    UpdateWorld w;
    w.serve_channel(ReleaseChannel::stable, w.release("1.3.0", "package 1.3.0"));
    w.start();
    w.invoke("app_update_check_now");
    // Automatic download is on here, so the check starts the download itself and the test waits
    // for its end.
    ASSERT_TRUE(w.wait_state("ready"));
    const auto before = w.pushed().size();

    // The same version again: nothing changes, not even a "checking".
    EXPECT_EQ(w.invoke("app_update_check_now").value["status"]["state"], "ready");
    EXPECT_EQ(w.pushed().size(), before);
    {
        // The lock is kept to this small block, because the next command works on the same state.
        std::lock_guard lock(w.state().lock);
        EXPECT_TRUE(w.state().package);
    }
    // A failing check keeps it too.
    w.server->clear_routes();
    // With all routes gone the check can't succeed, yet the status doesn't turn to "checkFailed":
    // a verified package is worth more than the news of a failed check.
    EXPECT_EQ(w.invoke("app_update_check_now").value["status"]["state"], "ready");
    EXPECT_EQ(w.pushed().size(), before);
    // Nothing newer any more: the package is forgotten.
    w.serve_rollout(R"({"releases":[]})");
    w.serve_catalogue(json::array());
    // Clearing the routes took the rollout and the catalogue away too, so they are served again
    // first. 1.2.3 equals the running version and therefore isn't newer.
    w.serve_channel(ReleaseChannel::stable, UpdateWorld::listed("1.2.3"));
    EXPECT_EQ(w.invoke("app_update_check_now").value["status"]["state"], "upToDate");
    // Declared after the world, so it is released before the world is torn down.
    std::lock_guard lock(w.state().lock);
    EXPECT_FALSE(w.state().package);
}

// Two overlapping requests are neither merged nor interleaved.
TEST(UpdateCheck, TwoRequestsRunOneAfterTheOtherEachInFull) {
    WorldOptions o;
    o.settings = test::no_auto;
    UpdateWorld w(o);
    fake::Response slow = fake::json_body(UpdateWorld::listed("1.3.0").dump());
    // The delay holds the first check open long enough for the second request to arrive while it
    // is still running.
    slow.head_delay = std::chrono::milliseconds(200);
    w.server->route(UpdateWorld::channel_path(ReleaseChannel::stable), slow);
    w.start();
    // Unlike invoke, start doesn't wait for the answer. Both requests are therefore under way
    // before either result is collected.
    const auto first = w.app->start("app_update_check_now");
    const auto second = w.app->start("app_update_check_now");
    auto a = w.app->transport->wait(first, std::chrono::seconds(30));
    auto b = w.app->transport->wait(second, std::chrono::seconds(30));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value["status"]["state"], "available");
    EXPECT_EQ(b->value["status"]["state"], "available");
    // Two reads prove that the second check did its own work instead of reusing the first result.
    EXPECT_EQ(w.server->count(UpdateWorld::channel_path(ReleaseChannel::stable)), 2u);
    // Overlapping checks would show "checking" twice in a row.
    EXPECT_EQ(test::states_of(w.pushed()),
              (std::vector<std::string>{"checking", "available", "checking", "available"}));
}

TEST(UpdateCheck, TheBackgroundTaskChecksAfterItsFirstWait) {
    WorldOptions o;
    o.settings = test::no_auto;
    UpdateWorld w(o);
    w.serve_channel(ReleaseChannel::stable, UpdateWorld::listed("1.3.0"));
    // Shortened before the start, so the first wait is over almost at once. No command asks for a
    // check in this test.
    w.state().timings.first_check = std::chrono::milliseconds(1);
    w.start();
    ASSERT_TRUE(w.wait_state("available"));
    // One read: the wait after the first check is long enough that no second one falls into the
    // test.
    EXPECT_EQ(w.server->count(UpdateWorld::channel_path(ReleaseChannel::stable)), 1u);
}

} // namespace
} // namespace hvn
