// One update from start to end: a running 1.2.3 installed as an AppImage finds 1.3.0, downloads
// and verifies it, installs it over its image on restart, and the next start (the new build)
// shows the after-update note.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app_update_helpers.hpp"

namespace hvn {
namespace {

namespace fs = std::filesystem;
using test::UpdateWorld;
using test::WorldOptions;

TEST(UpdateEndToEnd, AnAppImageInstallationUpdatesAndTheNextStartReportsIt) {
    test::TempDir home;
    // The image's folder and the fake mount both lie in the test's own temporary folder, which
    // outlives both worlds below, so the installed image is still there for the second start.
    const fs::path image = home.path() / "Applications" / "HVN_Duziro_Configurator-x86_64.AppImage";
    const fs::path mount = home.path() / ".mount_HVNx1";
    test::write_file(image, "stand-in image of build 1.2.3");
    // The mode is set explicitly because the installed build is checked for the same 0755 bits at
    // the end of the first run.
    ASSERT_EQ(::chmod(image.c_str(), 0755), 0);
    test::write_file(mount / "usr" / "bin" / "hvn-configurator", "");

    // What the running process would see inside its image.
    updater::InstallProbe probe;
    // The probe is filled in by hand because the test program doesn't run from a mounted image.
    // The variables, the executable's path and the FUSE mount must agree before the target counts
    // as an AppImage.
    probe.appimage_env = image.string();
    probe.appdir_env = mount.string();
    probe.exe = mount / "usr" / "bin" / "hvn-configurator";
    probe.appimage_is_regular_file = fs::is_regular_file(fs::symlink_status(image));
    probe.exe_mount = updater::MountPoint{mount, "fuse.HVN_Duziro_Configurator-x86_64.AppImage"};
    const auto target = updater::decide_install_target(probe);
    ASSERT_TRUE(target);
    ASSERT_EQ(target->kind, updater::InstallKind::app_image);

    // The text is 30 + 70,000 bytes long and differs from the old image from its first line on, so
    // an untouched or partly written file can't pass the comparison.
    const std::string new_build = "stand-in image of build 1.3.0 " + std::string(70'000, '3');
    std::string pending_text;
    {
        UpdateWorld running; // 1.2.3
        // This replaces the world's default target, whose path doesn't exist, and has to happen
        // before start().
        running.state().platform.target = *target;
        json file = running.release("1.3.0", new_build, test::Minisign::Key::main,
                                    test::appimage_key, "Smoother brake curve");
        // Both versions lie above the running 1.2.3 and not above the offered 1.3.0, so both
        // appear in the after-update note.
        file["history"] = json::array({{{"version", "1.3.0"}, {"notes", "Smoother brake curve"}},
                                       {{"version", "1.2.5"}, {"notes", "Quicker start"}}});
        running.serve_channel(ReleaseChannel::stable, file);
        running.start();
        auto view = running.invoke("app_update_check_now").value;
        EXPECT_EQ(view["kind"], "appImage");
        ASSERT_TRUE(running.wait_state("ready"));
        // Reaching "ready" must leave the installed image alone; it is replaced only by the
        // restart command.
        EXPECT_EQ(*test::read_file(image), "stand-in image of build 1.2.3");

        auto out = running.invoke("app_update_restart");
        ASSERT_TRUE(out.ok) << out.value;
        EXPECT_EQ(running.restarts, (std::vector<fs::path>{image}));
        EXPECT_EQ(*test::read_file(image), new_build);
        struct stat st {};
        ASSERT_EQ(::stat(image.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        // The second world has a data folder of its own, so the pending record is read here,
        // before this world is torn down, and written into the next one.
        pending_text = *test::read_file(running.data_dir() / "pending-update.json");
    }

    // The next start is the new build, with the same data folder.
    WorldOptions next;
    next.version = "1.3.0";
    UpdateWorld started(next);
    started.state().platform.target = *target;
    test::write_file(started.data_dir() / "pending-update.json", pending_text);
    started.serve_channel(ReleaseChannel::stable, UpdateWorld::listed("1.3.0"));
    // The capture has to exist before start(), since the "now running" line is logged during
    // start-up.
    test::LogCapture logs;
    started.start();
    EXPECT_EQ(logs.lines(app_update_log_target),
              (std::vector<std::string>{"INFO App update: now running 1.3.0 (was 1.2.3)"}));
    EXPECT_FALSE(fs::exists(started.data_dir() / "pending-update.json"));
    auto view = started.invoke("app_update_check_now").value;
    EXPECT_EQ(view["status"]["state"], "upToDate");
    // These notes can only come from the pending record: the update file served now has the notes
    // "Notes" and no history.
    EXPECT_EQ(view["afterUpdate"].dump(),
              R"({"version":"1.3.0","notes":"Smoother brake curve","notesByVersion":[)"
              R"({"version":"1.3.0","notes":"Smoother brake curve"},)"
              R"({"version":"1.2.5","notes":"Quicker start"}],"installed":true})");
    // Acknowledging the note clears it, so the state asked for afterwards no longer has it.
    EXPECT_EQ(started.invoke("app_update_after_shown").value, nullptr);
    EXPECT_EQ(started.invoke("app_update_state").value["afterUpdate"], nullptr);
}

} // namespace
} // namespace hvn
