// The restart into a downloaded package, the note written before the installer starts, and the
// note read, logged and deleted at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app_update_helpers.hpp"
#include "pedal/device.hpp"

namespace hvn {
namespace {

namespace fs = std::filesystem;
using test::UpdateWorld;
using test::WorldOptions;

// A world holding a verified 1.3.0 package for its kind.
struct ReadyWorld {
    // Goes the whole way to a held package: signs and serves the 1.3.0 description, starts the
    // app, asks for a check and waits for "ready". The check alone leads to the download because
    // automatic download is on from the start.
    explicit ReadyWorld(WorldOptions o, const std::string& platform = test::appimage_key)
        : w(std::move(o)) {
        json file = w.release("1.3.0", package, test::Minisign::Key::main, platform, "Faster");
        // The history lists the new release and an older one that is still newer than the running
        // 1.2.3. It ends up as notesByVersion in the pending note, see expected_pending.
        file["history"] = json::array({{{"version", "1.3.0"}, {"notes", "Faster"}},
                                       {{"version", "1.2.4"}, {"notes", "Fixes"}}});
        w.serve_channel(ReleaseChannel::stable, file);
        w.start();
        w.invoke("app_update_check_now");
        EXPECT_TRUE(w.wait_state("ready"));
    }
    // Kept as a member so that tests can compare the installed file with it.
    std::string package = std::string(5000, 'N');
    UpdateWorld w;
};

// A ready world whose AppImage, holding "old", the install replaces.
struct ReadyAppImage {
    // Relies on dir being declared before r: members are built in that order, so the folder exists
    // when options() writes the old image into it. They are destroyed in reverse, so the world is
    // gone before its folder is.
    ReadyAppImage() : r(options(dir)) {}
    static WorldOptions options(const test::TempDir& dir) {
        WorldOptions o;
        o.install_path = dir.path() / "HVN.AppImage";
        test::write_file(o.install_path, "old");
        return o;
    }
    fs::path image() const { return dir.path() / "HVN.AppImage"; }
    test::TempDir dir;
    ReadyWorld r;
};

// Holds the pedal's device lock on another thread, as a running pedal command does.
struct BusyPedal {
    // Returns only once the other thread has the lock, so the next command is sure to find the
    // pedal busy and no test has to sleep.
    explicit BusyPedal(ConnectionState& c) {
        holder = std::thread([&c, this] {
            auto guard = c.open_device.lock();
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
    }
    // Lets the thread go and waits for it, so the lock is free again when the test's inner block
    // ends. The steps after that block depend on it.
    ~BusyPedal() {
        release.set_value();
        holder.join();
    }
    std::promise<void> held, release;
    std::thread holder;
};

// Compared as text, so the order of the keys and the missing spaces count as well. "from" is the
// running version, "to" the downloaded one.
constexpr const char* expected_pending =
    R"({"from":"1.2.3","to":"1.3.0","notes":"Faster","notesByVersion":[{"version":"1.3.0","notes":"Faster"},{"version":"1.2.4","notes":"Fixes"}]})";

// This world has downloaded nothing, so the three answers show the order of the checks: the
// pedal's lock, then the firmware flag, then whether a package is held.
TEST(UpdateRestart, RefusesWhileTheFirmwareIsFlashingOrThePedalIsBusy) {
    UpdateWorld w;
    w.start();
    auto connection = w.a().state<ConnectionState>();
    {
        BusyPedal busy(*connection);
        // The pedal text comes first, even with no package held.
        EXPECT_EQ(w.invoke("app_update_restart").value,
                  "The app is talking to the pedal. Try again in a moment.");
    }
    connection->firmware_update_running = true;
    EXPECT_EQ(w.invoke("app_update_restart").value,
              "A firmware update is running. Restart when it has finished.");
    connection->firmware_update_running = false;
    EXPECT_EQ(w.invoke("app_update_restart").value, "No update is ready");
    EXPECT_TRUE(w.restarts.empty());
}

// Two refused restarts must cost nothing: the third one succeeds with the package downloaded at
// the beginning, without another check.
TEST(UpdateRestart, ABusyPedalKeepsTheReadyPackage) {
    test::TempDir dir;
    const fs::path image = dir.path() / "HVN.AppImage";
    test::write_file(image, "old");
    WorldOptions o;
    o.install_path = image;
    ReadyWorld r(o);
    auto connection = r.w.a().state<ConnectionState>();
    {
        BusyPedal busy(*connection);
        EXPECT_FALSE(r.w.invoke("app_update_restart").ok);
    }
    connection->firmware_update_running = true;
    EXPECT_FALSE(r.w.invoke("app_update_restart").ok);
    connection->firmware_update_running = false;
    // Both refusals came before the first lasting step: the image is untouched and no note was
    // written.
    EXPECT_EQ(*test::read_file(image), "old");
    EXPECT_FALSE(fs::exists(r.w.data_dir() / "pending-update.json"));
    auto out = r.w.invoke("app_update_restart");
    EXPECT_TRUE(out.ok) << out.value;
    EXPECT_EQ(*test::read_file(image), r.package);
}

// Two shell scripts stand in for pkexec and apt-get. The installer calls the first, which copies
// the note and then runs the second with the arguments it was given. The copy can only hold the
// note if it was on disk before the installer started.
TEST(UpdateRestart, TheNoteIsWrittenBeforeTheInstallerStarts) {
    test::TempDir tools;
    const fs::path seen = tools.path() / "pending-seen.json";
    WorldOptions o;
    o.kind = updater::InstallKind::deb;
    o.install_path = "/usr/lib/hvn-duziro-configurator/hvn-configurator";
    ReadyWorld r(o, test::deb_key);
    const fs::path pending = r.w.data_dir() / "pending-update.json";
    // The administrator prompt copies what it finds of the note, then runs the package tool.
    const fs::path pkexec = tools.path() / "pkexec";
    const fs::path apt = tools.path() / "apt-get";
    // The paths are quoted for the shell since they come from temporary folders. exec "$@" hands
    // the remaining arguments on unchanged and lets the second script's exit status count as the
    // result.
    test::write_file(pkexec, "#!/bin/sh\ncp " + test::shell_quote(pending.string()) + " " +
                                 test::shell_quote(seen.string()) + "\nexec \"$@\"\n");
    // Expects the package file as the third argument and keeps a copy, which is later compared
    // with the downloaded bytes.
    test::write_file(apt, "#!/bin/sh\ncp \"$3\" " +
                              test::shell_quote((tools.path() / "installed.deb").string()) + "\n");
    ::chmod(pkexec.c_str(), 0755);
    ::chmod(apt.c_str(), 0755);
    // Replaced after the download and before the restart, so no real administrator prompt or
    // package tool is run.
    auto& installer = r.w.state().platform.installer;
    installer.find_pkexec = [pkexec]() -> Result<fs::path> { return pkexec; };
    installer.apt_get = apt;
    installer.temp_root = tools.path();

    test::LogCapture logs;
    auto out = r.w.invoke("app_update_restart");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, nullptr);
    EXPECT_EQ(*test::read_file(seen), expected_pending);
    EXPECT_EQ(*test::read_file(pending), expected_pending); // left for the next start
    EXPECT_EQ(*test::read_file(tools.path() / "installed.deb"), r.package);
    // The world records the restart instead of carrying it out, and it must be asked for exactly
    // once, with the installed path.
    EXPECT_EQ(r.w.restarts, (std::vector<fs::path>{o.install_path}));
    EXPECT_EQ(logs.lines(app_update_log_target),
              (std::vector<std::string>{"INFO App update: installing 1.3.0"}));
    EXPECT_EQ(r.w.status()["state"], "ready"); // the restart does not change the status
}

TEST(UpdateRestart, AFailedInstallKeepsThePackageAndDropsTheNote) {
    test::TempDir dir;
    WorldOptions o;
    // The parent folder is missing as well, so the installer fails while reading the old image and
    // has changed nothing by then.
    o.install_path = dir.path() / "missing" / "HVN.AppImage"; // nothing to replace
    ReadyWorld r(o);
    const fs::path pending = r.w.data_dir() / "pending-update.json";
    test::LogCapture logs;
    auto out = r.w.invoke("app_update_restart");
    ASSERT_FALSE(out.ok);
    const std::string why = out.value.get<std::string>();
    EXPECT_TRUE(why.starts_with("The update couldn't start: could not read ")) << why;
    // The note was written before the attempt and must go again. If it stayed, the next start
    // would report that 1.3.0 didn't install, although the user has already seen the error.
    EXPECT_FALSE(fs::exists(pending));
    const auto lines = logs.lines(app_update_log_target);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO App update: installing 1.3.0");
    EXPECT_TRUE(lines[1].starts_with("ERROR App update: the update didn't install: ")) << lines[1];
    EXPECT_TRUE(r.w.restarts.empty());
    {
        // The package belongs to state that is shared under this lock. The block gives the lock
        // back before the next command runs.
        std::lock_guard lock(r.w.state().lock);
        ASSERT_TRUE(r.w.state().package);
        EXPECT_EQ(r.w.state().package->bytes, r.package);
    }
    // A second restart finds the package again and writes the note again.
    fs::create_directories(o.install_path.parent_path());
    test::write_file(o.install_path, "old");
    // No new check comes before this: with the folder and an old image in place, the package still
    // held is enough.
    out = r.w.invoke("app_update_restart");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(*test::read_file(pending), expected_pending);
    EXPECT_EQ(*test::read_file(o.install_path), r.package);
}

TEST(UpdateRestart, AnInstalledVersionThatCannotStartIsAnError) {
    ReadyAppImage world;
    ReadyWorld& r = world.r;
    const fs::path pending = r.w.data_dir() / "pending-update.json";
    // Only the start fails here. The install before it is real and replaces the image, so the
    // answer must say that the version is installed and not that the update failed.
    r.w.state().platform.restart = [](const updater::InstallTarget& t) -> Status {
        return err("could not start " + t.path.string() + ": Exec format error");
    };
    test::LogCapture logs;
    auto out = r.w.invoke("app_update_restart");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, "v1.3.0 is installed, but the app couldn't start it. Close the app and "
                         "start it again.");
    EXPECT_EQ(*test::read_file(world.image()), r.package);
    // The note stays, so the next start shows what was installed.
    EXPECT_EQ(*test::read_file(pending), expected_pending);
    // The system's reason goes to the log only; the answer to the user leaves it out.
    EXPECT_EQ(logs.lines(app_update_log_target),
              (std::vector<std::string>{
                  "INFO App update: installing 1.3.0",
                  "ERROR App update: 1.3.0 is installed, but the app couldn't start it: could not "
                  "start " +
                      world.image().string() + ": Exec format error"}));
}

TEST(UpdateRestart, AfterAStartThatFailedTheNextRestartOnlyStartsAgain) {
    ReadyAppImage world;
    ReadyWorld& r = world.r;
    const fs::path pending = r.w.data_dir() / "pending-update.json";
    std::vector<fs::path> tried;
    // Records each attempt before failing, so the test can count the starts apart from the
    // installs.
    r.w.state().platform.restart = [&tried](const updater::InstallTarget& t) -> Status {
        tried.push_back(t.path);
        return err("could not start " + t.path.string() + ": Exec format error");
    };
    const std::string sentence =
        "v1.3.0 is installed, but the app couldn't start it. Close the app and start it again.";
    auto out = r.w.invoke("app_update_restart");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, sentence);
    EXPECT_EQ(*test::read_file(world.image()), r.package);

    // What the second press would install over again stands out.
    test::write_file(world.image(), "installed, then looked at");
    // A new capture, begun after the first press, so it holds only the lines of the second.
    // Without an "installing" line among them, no install was begun.
    test::LogCapture logs;
    out = r.w.invoke("app_update_restart");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, sentence);
    EXPECT_EQ(*test::read_file(world.image()), "installed, then looked at"); // no second install
    EXPECT_EQ(tried, (std::vector<fs::path>{world.image(), world.image()}));
    EXPECT_EQ(*test::read_file(pending), expected_pending);
    EXPECT_EQ(r.w.status()["state"], "ready");
    EXPECT_EQ(logs.lines(app_update_log_target),
              (std::vector<std::string>{
                  "ERROR App update: 1.3.0 is installed, but the app couldn't start it: could not "
                  "start " +
                  world.image().string() + ": Exec format error"}));

    // The pedal's checks still come first.
    auto connection = r.w.a().state<ConnectionState>();
    {
        BusyPedal busy(*connection);
        EXPECT_EQ(r.w.invoke("app_update_restart").value,
                  "The app is talking to the pedal. Try again in a moment.");
    }
    // The refused press did not get as far as the restart: still one attempt from each of the two
    // earlier presses.
    EXPECT_EQ(tried.size(), 2u);
    // And a start that works at last ends the process as the first one would have.
    r.w.state().platform.restart = [&tried](const updater::InstallTarget& t) -> Status {
        tried.push_back(t.path);
        return {};
    };
    out = r.w.invoke("app_update_restart");
    EXPECT_TRUE(out.ok) << out.value;
    EXPECT_EQ(tried.size(), 3u);
    // The text put there by the test is still in place, so the successful start did not install
    // again either.
    EXPECT_EQ(*test::read_file(world.image()), "installed, then looked at");
}

TEST(UpdateRestart, ANoteThatCannotBeWrittenDoesNotStopTheInstall) {
    ReadyAppImage world;
    ReadyWorld& r = world.r;
    // The data folder's place is taken by a file.
    const fs::path data = r.w.data_dir();
    // With a file where the folder should be, no note can be created below that path, whatever
    // rights the test runs with. Taking away write permission would not stop root.
    fs::rename(data, world.dir.path() / "data-aside");
    test::write_file(data, "not a folder");
    test::LogCapture logs;
    auto out = r.w.invoke("app_update_restart");
    EXPECT_TRUE(out.ok) << out.value;
    const auto lines = logs.lines(app_update_log_target);
    // The warning comes first because the note is tried before the install. The note only informs
    // the next start, so its failure is logged and the install goes on.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        lines[0].starts_with("WARN App update: couldn't note the update for the next start: "))
        << lines[0];
    EXPECT_EQ(lines[1], "INFO App update: installing 1.3.0");
    EXPECT_EQ(*test::read_file(world.image()), r.package);
    EXPECT_EQ(r.w.restarts.size(), 1u);
}

// Puts a note in place, starts the app as 1.2.3 and looks at the log, the view and the file.
// Whether the update counts as installed follows from the running version: "to" 1.2.3 matches it,
// "to" 1.3.0 does not.
TEST(PendingNote, IsReadLoggedAndDeletedAtTheNextStart) {
    struct Case {
        std::string name;
        std::optional<std::string> file; // none: a folder in its place
        json note;
        std::vector<std::string> log;
    };
    // A missing notesByVersion is accepted and becomes an empty list, but a missing "notes" makes
    // the note unusable. The last three cases show nothing and log nothing.
    const std::vector<Case> cases = {
        {"installed",
         R"({"from":"1.2.2","to":"1.2.3","notes":"n","notesByVersion":[{"version":"1.2.3","notes":"n"}]})",
         json{{"version", "1.2.3"},
              {"notes", "n"},
              {"notesByVersion", json::array({{{"version", "1.2.3"}, {"notes", "n"}}})},
              {"installed", true}},
         {"INFO App update: now running 1.2.3 (was 1.2.2)"}},
        {"not installed",
         R"({"from":"1.2.3","to":"1.3.0","notes":"n"})",
         json{{"version", "1.3.0"},
              {"notes", "n"},
              {"notesByVersion", json::array()},
              {"installed", false}},
         {"WARN App update: 1.3.0 didn't install; still running 1.2.3"}},
        {"invalid JSON", "{not json", nullptr, {}},
        {"no notes", R"({"from":"1.2.2","to":"1.2.3"})", nullptr, {}},
        {"unreadable", std::nullopt, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateWorld w;
        const fs::path pending = w.data_dir() / "pending-update.json";
        // The note must be there before start(), which is when it is read; the log capture begins
        // before start() for the same reason.
        if (c.file)
            test::write_file(pending, *c.file);
        else
            fs::create_directories(pending);
        test::LogCapture logs;
        w.start();
        EXPECT_EQ(logs.lines(app_update_log_target), c.log);
        EXPECT_EQ(w.view()["afterUpdate"], c.note);
        // Unusable notes are deleted too, so they are not read again at every start. The folder
        // case is left out of this check.
        if (c.file) {
            EXPECT_FALSE(fs::exists(pending));
        }
        // The file is already gone, so this clears the note held in memory, and the next view no
        // longer has it.
        EXPECT_EQ(w.invoke("app_update_after_shown").value, nullptr);
        EXPECT_EQ(w.invoke("app_update_state").value["afterUpdate"], nullptr);
        EXPECT_TRUE(w.pushed().empty()); // clearing the note pushes nothing
    }
}

TEST(UpdateCommands, SkipAndAutoDownloadSettings) {
    UpdateWorld w;
    w.start();
    auto view = w.invoke("app_update_state").value;
    EXPECT_EQ(view["autoDownload"], true);
    EXPECT_EQ(view["skipped"], nullptr);
    EXPECT_EQ(view["status"], (json{{"state", "idle"}}));

    EXPECT_EQ(w.invoke("app_update_skip", {{"version", "abc"}}).value, "Not a version");
    // A refused version must not even create the settings file; it first appears with the accepted
    // skip below.
    EXPECT_FALSE(fs::exists(w.data_dir() / "app-update.json"));
    EXPECT_EQ(w.invoke("app_update_skip", {{"version", "1.3.0"}}).value["skipped"], "1.3.0");
    EXPECT_EQ(*test::read_file(w.data_dir() / "app-update.json"),
              R"({"autoDownload":true,"skipped":"1.3.0"})");
    // With a skip already stored, a refused one must leave the old value in place instead of
    // clearing it.
    EXPECT_EQ(w.invoke("app_update_skip", {{"version", "x"}}).value, "Not a version");
    EXPECT_EQ(*test::read_file(w.data_dir() / "app-update.json"),
              R"({"autoDownload":true,"skipped":"1.3.0"})");
    EXPECT_EQ(w.invoke("app_update_set_auto_download", {{"on", false}}).value["autoDownload"],
              false);
    // Leaving out the version clears the skip. The file must keep the autoDownload value set just
    // before, as both settings are written together.
    EXPECT_EQ(w.invoke("app_update_skip", json::object()).value["skipped"], nullptr);
    EXPECT_EQ(*test::read_file(w.data_dir() / "app-update.json"),
              R"({"autoDownload":false,"skipped":null})");
    // A text is not taken for a boolean; the command fails.
    EXPECT_FALSE(w.invoke("app_update_set_auto_download", {{"on", "yes"}}).ok);
    EXPECT_TRUE(w.pushed().empty()); // settings changes push nothing

    // Skipping an offered security release stores the skip and keeps the offer.
    UpdateOffer offer;
    offer.version = "1.3.1";
    offer.security = true;
    publish_update_status(w.a(), update_status::Available{offer});
    auto kept = w.invoke("app_update_skip", {{"version", "1.3.1"}}).value;
    EXPECT_EQ(kept["skipped"], "1.3.1");
    EXPECT_EQ(kept["status"]["state"], "available");
    // A text naming the same version in another form does not match the offer.
    offer.security = false;
    publish_update_status(w.a(), update_status::Available{offer});
    EXPECT_EQ(w.invoke("app_update_skip", {{"version", "1.3.1-0"}}).value["status"]["state"],
              "available");
    // The same call as for the security release above, but now the status changes: an ordinary
    // offer is withdrawn once its exact version is skipped.
    EXPECT_EQ(w.invoke("app_update_skip", {{"version", "1.3.1"}}).value["status"]["state"],
              "upToDate");
}

} // namespace
} // namespace hvn
