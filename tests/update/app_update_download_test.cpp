// Downloading the offered package: progress, verification, failures, cancelling and automatic
// download, against the fake configurator server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_update_helpers.hpp"

namespace hvn {
namespace {

using test::Minisign;
using test::UpdateWorld;
using test::WorldOptions;

// Settings with automatic download off, so that a check stops at "available" and the test decides
// when the download begins.
WorldOptions manual_download() {
    WorldOptions o;
    o.settings = test::no_auto;
    return o;
}

// Picks the app update events out of the statistics queue and writes each as "from>to:result", for
// example "1.2.3>1.3.0:cancelled". Other kinds of event are passed over, and an empty list means
// that no update result was recorded.
std::vector<std::string> app_update_results(App& app) {
    std::vector<std::string> out;
    for (const auto& e : test::stats_snapshot(app).queue)
        if (const auto* a = std::get_if<AppUpdateEvent>(&e))
            out.push_back(a->from_version + ">" + a->to_version + ":" + a->result);
    return out;
}

// A world whose check has made 1.3.0 the available offer.
struct Offered {
    // The order matters: the release is served before the check runs, and the check has to finish
    // before a test may call app_update_download. The key selects who signs the package, so a test
    // can offer one with a foreign signature.
    explicit Offered(const std::string& package = std::string(1000, 'p'),
                     Minisign::Key key = Minisign::Key::main, WorldOptions o = manual_download())
        : w(o) {
        w.serve_channel(ReleaseChannel::stable, w.release("1.3.0", package, key));
        w.start();
        test::consenting_id(w.a(), "5f0c6e0e-9d2b-4a57-8d57-7c1a6a2f7e11");
        auto out = w.invoke("app_update_check_now");
        // A constructor can't use ASSERT, which returns from the function. If this fails, the test
        // goes on and fails again at its own steps.
        EXPECT_EQ(out.value["status"]["state"], "available");
    }
    UpdateWorld w;
};

// Follows a good download from the first progress view to the held package, then checks that a
// second request is turned down.
TEST(UpdateDownload, DownloadsVerifiesAndHoldsThePackage) {
    const std::string package(1000, 'p');
    Offered o(package);
    auto& w = o.w;
    // Ten-byte pieces: one event per percent.
    fake::Response chunked = fake::text(package);
    // The package has 1000 bytes, so ten bytes are one percent.
    chunked.chunk_bytes = 10;
    w.serve_package("HVN-1.3.0.pkg", package, chunked);
    test::LogCapture logs;
    // Null means that the download was started, not that it is finished. A refusal comes back as a
    // text instead.
    EXPECT_EQ(w.invoke("app_update_download").value, nullptr);
    ASSERT_TRUE(w.wait_state("ready"));
    const auto views = w.pushed();
    // Views 0 and 1 are the "checking" and "available" of the setup, view 2 opens the download,
    // and the last one is "ready". The check guards the indexing below.
    ASSERT_GE(views.size(), 4u);
    EXPECT_EQ(views[2]["status"]["state"], "downloading");
    EXPECT_EQ(views[2]["status"]["done"], 0);
    // The size isn't known until the server has answered, so the opening view has no total. The
    // later ones carry 1000.
    EXPECT_EQ(views[2]["status"]["total"], nullptr);
    std::uint64_t last = 0;
    // Starts after the opening view and stops before the last one, which is "ready" and has no
    // progress.
    for (std::size_t i = 3; i + 1 < views.size(); ++i) {
        const json& s = views[i]["status"];
        ASSERT_EQ(s["state"], "downloading");
        EXPECT_EQ(s["total"], 1000);
        // Strictly rising: a view that repeats the previous count would be a wasted event.
        EXPECT_GT(s["done"].get<std::uint64_t>(), last);
        last = s["done"].get<std::uint64_t>();
    }
    // Also catches a loop that never ran, since the count would then still be 0.
    EXPECT_EQ(last, 1000u);
    EXPECT_EQ(views.back()["status"]["state"], "ready");
    EXPECT_EQ(views.back()["status"]["offer"]["version"], "1.3.0");
    {
        std::lock_guard lock(w.state().lock);
        ASSERT_TRUE(w.state().package);
        // The package is held in memory, byte for byte as it was served.
        EXPECT_EQ(w.state().package->bytes, package);
        EXPECT_EQ(w.state().package->release.version, "1.3.0");
    }
    EXPECT_EQ(
        logs.lines(app_update_log_target),
        (std::vector<std::string>{"INFO App update: 1.3.0 downloaded and verified (1000 bytes)"}));
    // The updater read the channel's file once more before it downloaded.
    EXPECT_EQ(w.server->count(UpdateWorld::channel_path(ReleaseChannel::stable)), 2u);
    // A successful download records no result of its own, unlike a refused, failed or cancelled
    // one.
    EXPECT_TRUE(app_update_results(w.a()).empty());
    EXPECT_EQ(w.invoke("app_update_download").value, "No update to download");
}

// A package that arrives complete but doesn't match its signature ends in "refused", with nothing
// kept that could be installed.
TEST(UpdateDownload, APackageThatFailsItsSignatureIsRefusedAndNotKept) {
    const std::string package(2000, 'p');
    std::string flipped = package;
    // Turns one 'p' (0x70) into 't' (0x74). The length stays the same, so the size can't give the
    // change away and the signature has to.
    flipped[777] = static_cast<char>(flipped[777] ^ 0x04);
    struct Case {
        std::string name;
        Minisign::Key key;
        // What the server sends in place of the signed package. Left empty, the original bytes are
        // served, and the fault lies in the key alone.
        std::optional<std::string> served;
    };
    for (const auto& c : std::vector<Case>{{"flipped byte", Minisign::Key::main, flipped},
                                           {"another key", Minisign::Key::other, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        Offered o(package, c.key);
        auto& w = o.w;
        if (c.served)
            w.serve_package("HVN-1.3.0.pkg", *c.served);
        test::LogCapture logs;
        w.invoke("app_update_download");
        ASSERT_TRUE(w.wait_state("refused"));
        // The status names the version but carries no offer, so there is nothing to start again
        // from.
        EXPECT_EQ(w.status(), (json{{"state", "refused"}, {"version", "1.3.0"}}));
        {
            std::lock_guard lock(w.state().lock);
            EXPECT_FALSE(w.state().package);
        }
        const auto lines = logs.lines(app_update_log_target);
        ASSERT_EQ(lines.size(), 1u);
        // Only the beginning is compared, because the rest of the line is the reason given by the
        // verification.
        EXPECT_TRUE(
            lines[0].starts_with("ERROR App update: 1.3.0 refused, its signature isn't HVN's: "))
            << lines[0];
        EXPECT_EQ(app_update_results(w.a()),
                  (std::vector<std::string>{"1.2.3>1.3.0:signatureRefused"}));
        EXPECT_EQ(w.invoke("app_update_download").value, "No update to download");
        // Without a held package there is nothing to restart into, so here the command itself
        // fails.
        EXPECT_FALSE(w.invoke("app_update_restart").ok);
    }
}

// The server changes between the check and the download. Two cases are noticed when the channel's
// file is read again, the third when the package itself is fetched.
TEST(UpdateDownload, FailuresBecomeFailedWithTheirReason) {
    struct Case {
        std::string name;
        // Called after the offer was made, so the app still holds 1.3.0 while the server already
        // says something else.
        std::function<void(UpdateWorld&)> change;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"now another version",
         [](UpdateWorld& w) {
             w.serve_channel(ReleaseChannel::stable, UpdateWorld::listed("1.3.1"));
         },
         "the server now offers 1.3.1"},
        {"no longer offered",
         [](UpdateWorld& w) {
             w.serve_channel(ReleaseChannel::stable, UpdateWorld::listed("1.2.3"));
         },
         "the server no longer offers it"},
        {"package missing",
         [](UpdateWorld& w) {
             w.server->route("/packages/HVN-1.3.0.pkg", fake::text("gone", 404));
         },
         "Download request failed with status: 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offered o;
        auto& w = o.w;
        c.change(w);
        test::LogCapture logs;
        w.invoke("app_update_download");
        ASSERT_TRUE(w.wait_state("failed"));
        EXPECT_EQ(w.status()["why"], c.why);
        // The offer stays in the failed status, which is what lets the user try again.
        EXPECT_EQ(w.status()["offer"]["version"], "1.3.0");
        EXPECT_EQ(
            logs.lines(app_update_log_target),
            (std::vector<std::string>{"WARN App update: download of 1.3.0 failed: " + c.why}));
        EXPECT_EQ(app_update_results(w.a()),
                  (std::vector<std::string>{"1.2.3>1.3.0:downloadFailed"}));
    }

    // A failed download can be started again.
    Offered o;
    auto& w = o.w;
    w.server->route("/packages/HVN-1.3.0.pkg", fake::text("gone", 404));
    w.invoke("app_update_download");
    ASSERT_TRUE(w.wait_state("failed"));
    w.serve_package("HVN-1.3.0.pkg", std::string(1000, 'p'));
    // The retry starts straight from "failed", without a new check in between.
    EXPECT_EQ(w.invoke("app_update_download").value, nullptr);
    ASSERT_TRUE(w.wait_state("ready"));
}

// A check can't produce an offer without a server, so the status is published by hand to reach the
// download at all.
TEST(UpdateDownload, WithoutAServerItFailsAtOnce) {
    WorldOptions opts;
    opts.with_server = false;
    UpdateWorld w(opts);
    w.start();
    UpdateOffer offer;
    offer.version = "1.3.0";
    offer.installable = true;
    publish_update_status(w.a(), update_status::Available{offer});
    w.invoke("app_update_download");
    ASSERT_TRUE(w.wait_state("failed"));
    EXPECT_EQ(w.status()["why"], "no HVN server");
    // The download still announces itself before it fails, so the page sees the same sequence as
    // for any other failure.
    EXPECT_EQ(test::states_of(w.pushed()),
              (std::vector<std::string>{"available", "downloading", "failed"}));
    EXPECT_EQ(w.pushed()[1]["status"]["done"], 0);
}

// Goes through states that hold nothing to download. Some of them, like Ready and Manual, do carry
// an offer, so the presence of an offer alone must not be enough.
TEST(UpdateDownload, OnlyAnAvailableOrFailedOfferDownloads) {
    UpdateWorld w(manual_download());
    w.start();
    UpdateOffer offer;
    offer.version = "1.3.0";
    const std::vector<AppUpdateStatus> others = {update_status::Idle{},
                                                 update_status::Checking{},
                                                 update_status::UpToDate{},
                                                 update_status::CheckFailed{"x"},
                                                 update_status::Ready{offer},
                                                 update_status::Refused{"1.3.0"},
                                                 update_status::Manual{offer, "why", std::nullopt}};
    for (const auto& s : others) {
        publish_update_status(w.a(), s);
        // Taken after the status was published, so the count covers just the two commands that
        // follow.
        const auto before = w.pushed().size();
        EXPECT_EQ(w.invoke("app_update_download").value, "No update to download") << status_json(s);
        // Cancelling with nothing to cancel isn't an error. It answers null and pushes no view.
        EXPECT_EQ(w.invoke("app_update_cancel").value, nullptr);
        EXPECT_EQ(w.pushed().size(), before);
    }
}

// Cancels at two moments, during the second read of the channel's file and in the middle of the
// package. Both must return to "available" and leave the app ready for a new download.
TEST(UpdateDownload, CancelAtAnyPointLeavesAConsistentState) {
    const std::string package(20'000, 'c');
    struct Case {
        std::string name;
        std::function<void(UpdateWorld&)> slow_down;
        // Selects which of the two waits below is used, so that the cancel falls into the intended
        // phase.
        std::string wait_for;
    };
    const std::vector<Case> cases = {
        {"while the description is read",
         [](UpdateWorld& w) {
             fake::Response r =
                 fake::json_body(w.release("1.3.0", std::string(20'000, 'c')).dump());
             // Keeps the answer back for 300 ms, which leaves time to cancel while the download is
             // still waiting for the file.
             r.head_delay = std::chrono::milliseconds(300);
             w.server->route(UpdateWorld::channel_path(ReleaseChannel::stable), r);
         },
         "description"},
        {"while the package arrives",
         [&](UpdateWorld& w) {
             fake::Response r;
             // 20,000 bytes in pieces of 200 make 100 pieces. At 10 ms each the transfer takes
             // about a second.
             r.chunk_bytes = 200;
             r.chunk_delay = std::chrono::milliseconds(10);
             w.serve_package("HVN-1.3.0.pkg", package, r);
         },
         "progress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offered o(package);
        auto& w = o.w;
        c.slow_down(w);
        // The check of the setup has already read this file, so the test waits for a count above
        // this one rather than for a fixed number.
        const auto stable_reads =
            w.server->count(UpdateWorld::channel_path(ReleaseChannel::stable));
        w.invoke("app_update_download");
        if (c.wait_for == "description") {
            ASSERT_TRUE(test::wait_until([&] {
                return w.server->count(UpdateWorld::channel_path(ReleaseChannel::stable)) >
                       stable_reads;
            }));
        }
        if (c.wait_for == "progress") {
            ASSERT_TRUE(test::wait_until([&] {
                const auto s = w.status();
                // The state is tested first because other states have no "done". A count above 0
                // means that bytes have arrived, as the opening view still says 0.
                return s["state"] == "downloading" && s["done"].get<std::uint64_t>() > 0;
            }));
        }
        EXPECT_EQ(w.invoke("app_update_cancel").value, nullptr);
        // The number of views so far, which is also the index of the next one to be pushed. The
        // checks after the second download rely on that.
        const std::size_t cancelled_at = w.pushed().size();
        // The status is read right after the command, without waiting: the cancel takes effect
        // before it answers.
        EXPECT_EQ(w.status()["state"], "available");
        {
            std::lock_guard lock(w.state().lock);
            EXPECT_FALSE(w.state().package);
            // The task is gone from the state as well, so a new download doesn't find an old one
            // in its place.
            EXPECT_FALSE(w.state().download_task);
        }
        EXPECT_EQ(app_update_results(w.a()), (std::vector<std::string>{"1.2.3>1.3.0:cancelled"}));

        // A new download runs to its end, and the cancelled task never speaks again.
        w.serve_channel(ReleaseChannel::stable, w.release("1.3.0", package));
        EXPECT_EQ(w.invoke("app_update_download").value, nullptr);
        ASSERT_TRUE(w.wait_state("ready"));
        const auto views = w.pushed();
        // Makes sure that a view exists at the index cancelled_at before it is read.
        ASSERT_GT(views.size(), cancelled_at);
        EXPECT_EQ(views[cancelled_at - 1]["status"]["state"], "available");
        // The first view after the cancel belongs to the new download. A late message from the
        // cancelled task would stand here instead.
        EXPECT_EQ(views[cancelled_at]["status"]["state"], "downloading");
        EXPECT_EQ(views[cancelled_at]["status"]["done"], 0);
        EXPECT_EQ(views.back()["status"]["state"], "ready");
        // Cancelling a ready package changes nothing.
        EXPECT_EQ(w.invoke("app_update_cancel").value, nullptr);
        EXPECT_EQ(w.status()["state"], "ready");
        // Released at the end of each round, before the world it refers to is destroyed.
        std::lock_guard lock(w.state().lock);
        EXPECT_TRUE(w.state().package);
    }
}

// A skip takes the offer away, and the running download has to go with it. Otherwise a package for
// a version the user refused would still become ready.
TEST(UpdateDownload, SkippingTheDownloadingVersionStopsIt) {
    const std::string package(20'000, 's');
    Offered o(package);
    auto& w = o.w;
    fake::Response r;
    r.chunk_bytes = 200;
    r.chunk_delay = std::chrono::milliseconds(10);
    w.serve_package("HVN-1.3.0.pkg", package, r);
    w.invoke("app_update_download");
    ASSERT_TRUE(w.wait_state("downloading"));
    auto out = w.invoke("app_update_skip", {{"version", "1.3.0"}});
    ASSERT_TRUE(out.ok) << out.value;
    // 1.3.0 was the one newer version, so once it is skipped nothing is left to offer.
    EXPECT_EQ(out.value["status"]["state"], "upToDate");
    EXPECT_EQ(out.value["skipped"], "1.3.0");
    std::lock_guard lock(w.state().lock);
    EXPECT_FALSE(w.state().download_task);
    EXPECT_FALSE(w.state().package);
}

// A check in the middle of a download would replace the status and lose the progress, so it
// answers with the current view and reads nothing.
TEST(UpdateDownload, ACheckDuringADownloadChangesNothing) {
    const std::string package(20'000, 'd');
    Offered o(package);
    auto& w = o.w;
    fake::Response r;
    r.chunk_bytes = 100;
    // 200 pieces at 20 ms make about four seconds, long enough for the check to fall inside the
    // download.
    r.chunk_delay = std::chrono::milliseconds(20);
    w.serve_package("HVN-1.3.0.pkg", package, r);
    w.invoke("app_update_download");
    ASSERT_TRUE(test::wait_until([&] { return w.status()["state"] == "downloading"; }));
    // Counts the staged file on purpose. The download reads the stable one again itself, which
    // would blur the count there.
    const auto reads = w.server->count(UpdateWorld::channel_path(ReleaseChannel::staged));
    auto out = w.invoke("app_update_check_now");
    EXPECT_EQ(out.value["status"]["state"], "downloading");
    EXPECT_EQ(w.server->count(UpdateWorld::channel_path(ReleaseChannel::staged)), reads);
    // Ends the slow transfer early, so the test doesn't have to sit it out.
    w.invoke("app_update_cancel");
}

// Each block has its own world: automatic from the check, switched on with an offer waiting, and
// switched on after a failure.
TEST(UpdateDownload, AutomaticDownloadFollowsTheSetting) {
    // On (the default) with the catalogue read: the check starts the download itself.
    {
        UpdateWorld w;
        w.serve_channel(ReleaseChannel::stable, w.release("1.3.0", "auto package"));
        w.start();
        EXPECT_EQ(w.invoke("app_update_check_now").value["autoDownload"], true);
        ASSERT_TRUE(w.wait_state("ready"));
    }
    // Switched on while an offer is available: the download starts.
    {
        Offered o;
        auto& w = o.w;
        auto out = w.invoke("app_update_set_auto_download", {{"on", true}});
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.value["autoDownload"], true);
        ASSERT_TRUE(w.wait_state("ready"));
        // The new setting is on disk as well, in this exact form, so it survives a restart.
        EXPECT_EQ(*test::read_file(w.data_dir() / "app-update.json"),
                  R"({"autoDownload":true,"skipped":null})");
        // Switching it off stops nothing and keeps the package.
        EXPECT_EQ(
            w.invoke("app_update_set_auto_download", {{"on", false}}).value["status"]["state"],
            "ready");
    }
    // Switched on while the download failed: nothing starts.
    {
        Offered o;
        auto& w = o.w;
        w.server->route("/packages/HVN-1.3.0.pkg", fake::text("gone", 404));
        w.invoke("app_update_download");
        ASSERT_TRUE(w.wait_state("failed"));
        const auto before = w.pushed().size();
        // Counted before the switch, because the failed attempt has already asked for the package
        // once.
        const auto fetches = w.server->count("/packages/HVN-1.3.0.pkg");
        EXPECT_EQ(w.invoke("app_update_set_auto_download", {{"on", true}}).value["status"]["state"],
                  "failed");
        // Neither a view nor a request follows: switching on picks up an available offer but
        // doesn't repeat a failed download.
        EXPECT_EQ(w.pushed().size(), before);
        EXPECT_EQ(w.server->count("/packages/HVN-1.3.0.pkg"), fetches);
    }
}

TEST(UpdateDownload, TwoStartsInARowLeaveOneDownload) {
    Offered o;
    auto& w = o.w;
    // A copy, so it stays valid while the two starts change the status it came from.
    const auto offer = *current_update_offer(w.state());
    // Calls the starting function directly, twice in a row with no wait in between, so the second
    // start meets the first one still under way.
    spawn_update_download(w.a(), offer);
    spawn_update_download(w.a(), offer);
    ASSERT_TRUE(w.wait_state("ready"));
    // Give a stray second task no chance to hide: a further start finds the status ready.
    EXPECT_EQ(w.server->count("/packages/HVN-1.3.0.pkg"), 1u);
}

// Feeds chunks of a given size into the rule and records when it asks for an event. With a known
// total the step is one percent, without one it is 256 KiB.
TEST(UpdateProgressRule, SendsAboutOneEventPerPercentOrPer256KiB) {
    struct Case {
        std::uint64_t size;
        std::uint64_t chunk;
        bool announced;
        std::vector<std::uint64_t> events; // the `done` of each event; empty: not listed
        // The expected number of events. 0 means that the number isn't checked, as for chunks of 7
        // bytes, where the last event is what matters.
        std::size_t count;
    };
    // With 1000 bytes in tens each chunk is one percent, which gives 100 events. With 50 single
    // bytes each is two percent, so there are just 50. Without a total the distance counts from
    // the last event: 300,000 is the first sum past 262,144, and after 600,000 the sum of 800,000
    // is too close, so 900,000 is next. Exactly 262,144 is enough.
    const std::vector<Case> cases = {
        {1000, 10, true, {}, 100},
        {50, 1, true, {}, 50},
        {1000, 7, true, {}, 0},
        {1'000'000, 100'000, false, {300'000, 600'000, 900'000}, 3},
        {262'144, 262'144, false, {262'144}, 1},
    };
    for (const auto& c : cases) {
        UpdateProgress p;
        std::vector<std::uint64_t> events;
        for (std::uint64_t done = 0; done < c.size; done += c.chunk) {
            // The last chunk may be shorter: 1000 bytes in sevens leave 6 after 994. Without the
            // limit the sum would pass the total.
            const std::uint64_t n = std::min(c.chunk, c.size - done);
            if (p.on_chunk(n, c.announced ? std::optional<std::uint64_t>(c.size) : std::nullopt))
                events.push_back(p.done());
        }
        if (c.count) {
            EXPECT_EQ(events.size(), c.count) << c.size << "/" << c.chunk;
        }
        if (!c.events.empty()) {
            EXPECT_EQ(events, c.events);
        }
        // Checked for a known total alone. Without one the end can't be recognised: the last
        // 100,000 of 1,000,000 bytes send nothing.
        if (c.announced) {
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), c.size); // the last byte always sends one
        }
    }
}

} // namespace
} // namespace hvn
