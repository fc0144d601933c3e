// How the running installation is recognised and how a verified package replaces it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app_update_helpers.hpp"
#include "shell/updater.hpp"

namespace hvn {
namespace {

namespace fs = std::filesystem;
using updater::InstallKind;
using updater::InstallProbe;

// The names are what the page sees as the view's kind, and the keys are looked up among the
// platforms of an update file. Changing a key would cut that kind of installation off from the
// files that use it.
TEST(InstallKind, NamesAndPlatformKeys) {
    EXPECT_EQ(updater::install_kind_name(InstallKind::nsis), "nsis");
    EXPECT_EQ(updater::install_kind_name(InstallKind::app_image), "appImage");
    EXPECT_EQ(updater::install_kind_name(InstallKind::deb), "deb");
    EXPECT_EQ(updater::install_kind_name(InstallKind::rpm), "rpm");
    EXPECT_EQ(updater::platform_key(InstallKind::nsis), "windows-x86_64");
    EXPECT_EQ(updater::platform_key(InstallKind::app_image), "linux-x86_64-appimage");
    EXPECT_EQ(updater::platform_key(InstallKind::deb), "linux-x86_64-deb");
    EXPECT_EQ(updater::platform_key(InstallKind::rpm), "linux-x86_64-rpm");
}

// Starts from a probe in which everything fits and spoils one thing at a time, so each condition
// is shown to be necessary by itself.
TEST(InstallKind, AnAppImageOnlyWhenTheExecutableIsInsideIt) {
    // Aggregate order: the two environment values, the executable, whether the image is a regular
    // file, the executable's mount, and whether a Debian package owns the executable.
    const InstallProbe inside{"/home/u/HVN.AppImage",
                              "/tmp/.mount_HVNab12",
                              "/tmp/.mount_HVNab12/usr/bin/hvn-configurator",
                              true,
                              updater::MountPoint{"/tmp/.mount_HVNab12", "fuse.HVN.AppImage"},
                              false};
    struct Case {
        std::string name;
        std::function<void(InstallProbe&)> change;
        std::optional<InstallKind> kind;
    };
    const std::vector<Case> cases = {
        {"inside the image", [](InstallProbe&) {}, InstallKind::app_image},
        {"no APPIMAGE", [](InstallProbe& p) { p.appimage_env.reset(); }, std::nullopt},
        {"APPIMAGE no regular file", [](InstallProbe& p) { p.appimage_is_regular_file = false; },
         std::nullopt},
        {"no APPDIR", [](InstallProbe& p) { p.appdir_env.reset(); }, std::nullopt},
        {"executable elsewhere",
         [](InstallProbe& p) {
             // Both variables stay set, as they would for a program started from within an
             // AppImage. The executable's place decides, so it must not be taken for the image.
             p.exe = "/work/build/hvn-configurator";
             p.exe_mount = updater::MountPoint{"/", "ext4"};
         },
         std::nullopt},
        {"mount not the image's", [](InstallProbe& p) { p.exe_mount->fs_type = "ext4"; },
         std::nullopt},
        {"APPDIR another mount", [](InstallProbe& p) { p.appdir_env = "/tmp/.mount_Other"; },
         std::nullopt},
        {"the package owns it",
         [](InstallProbe& p) {
             // Starting from an empty probe shows that the package's ownership is enough, without
             // help from the AppImage fields.
             p = InstallProbe{};
             p.exe = "/usr/lib/hvn-duziro-configurator/hvn-configurator";
             p.deb_owns_exe = true;
         },
         InstallKind::deb},
        {"from a build folder",
         [](InstallProbe& p) {
             p = InstallProbe{};
             p.exe = "/work/main/build/hvn-configurator";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy, so nothing carries over into the next one.
        InstallProbe p = inside;
        c.change(p);
        const auto target = updater::decide_install_target(p);
        // Stops here on a mismatch, so the kind can be dereferenced below whenever there is a
        // target.
        ASSERT_EQ(target.has_value(), c.kind.has_value()) << c.name;
        if (target) {
            EXPECT_EQ(target->kind, *c.kind) << c.name;
            // For an AppImage the target is the image file, not the executable inside the mount;
            // for a Debian package it is the executable itself.
            EXPECT_EQ(target->path,
                      *c.kind == InstallKind::app_image ? fs::path(*inside.appimage_env) : p.exe)
                << c.name;
        }
    }
}

// Uses the real probe on the running test program, with the environment variables pointing to an
// existing file.
TEST(InstallKind, TheTestProgramIsNoInstallationEvenWithAppImageSet) {
    test::TempDir dir;
    const fs::path image = dir.path() / "HVN.AppImage";
    test::write_file(image, "image");
    ::setenv("APPIMAGE", image.c_str(), 1);
    ::setenv("APPDIR", dir.path().c_str(), 1);
    // The variables are needed only during this call and are removed right after it, so that later
    // tests in the same process don't see them.
    const auto probe = updater::probe_running_installation();
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    // Shows that the probe did pick up the variable and the file, so the missing target below is
    // due to where the executable lies and not to a missing image.
    EXPECT_TRUE(probe.appimage_is_regular_file);
    EXPECT_FALSE(probe.exe.empty());
    ASSERT_TRUE(probe.exe_mount);
    EXPECT_FALSE(updater::decide_install_target(probe));
}

TEST(InstallAppImage, ReplacesTheImageWholeAndKeepsItsPermissions) {
    test::TempDir dir;
    const fs::path image = dir.path() / "HVN.AppImage";
    test::write_file(image, "old image");
    // 0750 is not what a newly created file usually gets, so a replacement that didn't copy the
    // old mode would show.
    ASSERT_EQ(::chmod(image.c_str(), 0750), 0);
    const std::string fresh(100'000, 'n');
    ASSERT_TRUE(updater::install_app_image(image, fresh));
    EXPECT_EQ(*test::read_file(image), fresh);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The wider mask also covers the set-user, set-group and sticky bits, which 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // The image must be the only entry left, so a temporary file in its folder has to be gone once
    // the install returns.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path());
    EXPECT_EQ(left, (std::vector<fs::path>{image}));

    // An image whose folder doesn't exist gives an error and not an exception.
    auto missing = updater::install_app_image(dir.path() / "none" / "HVN.AppImage", fresh);
    ASSERT_FALSE(missing);
}

// A stand-in for the administrator prompt and the package tool, as shell scripts.
struct FakeAdmin {
    explicit FakeAdmin(int pkexec_exit = 0, int apt_exit = 0) {
        const fs::path out = dir.path();
        // With a code other than zero the script ends before it runs anything, like a refused
        // prompt. With zero it hands over to the given command through exec, so that command's
        // exit code becomes its own.
        test::write_file(pkexec, "#!/bin/sh\n"
                                 "[ " +
                                     std::to_string(pkexec_exit) + " = 0 ] || exit " +
                                     std::to_string(pkexec_exit) + "\n" + "exec \"$@\"\n");
        // Writes its arguments one per line and copies the third, the package file, because the
        // installer removes the original afterwards. The error line is always printed, so a
        // success also has output on stderr.
        test::write_file(apt, "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > " +
                                  test::shell_quote((out / "args").string()) + "\n" + "cp \"$3\" " +
                                  test::shell_quote((out / "installed.deb").string()) + "\n" +
                                  "echo 'E: the package is broken' >&2\n" + "exit " +
                                  std::to_string(apt_exit) + "\n");
        ::chmod(pkexec.c_str(), 0755);
        ::chmod(apt.c_str(), 0755);
        fs::create_directories(temp);
    }
    // The lookup captures the path by value, so the returned installer doesn't refer back to this
    // object. The files must still exist when it runs.
    updater::Installer installer() const {
        updater::Installer i;
        i.find_pkexec = [p = pkexec]() -> Result<fs::path> { return p; };
        i.apt_get = apt;
        i.temp_root = temp;
        return i;
    }
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    test::TempDir dir;
    fs::path pkexec = dir.path() / "pkexec";
    fs::path apt = dir.path() / "apt-get";
    fs::path temp = dir.path() / "tmp";
};

TEST(InstallDeb, InstallsThroughTheAdministratorPromptAndCleansUp) {
    FakeAdmin admin;
    const std::string package = "!<arch>\ndebian-binary package";
    const updater::InstallTarget target{InstallKind::deb, "/usr/lib/hvn/hvn-configurator"};
    auto done = admin.installer().install(target, package);
    ASSERT_TRUE(done) << done.error();
    const auto args = *test::read_file(admin.dir.path() / "args");
    // The folder's name continues after "hvn-update-" with a part that isn't fixed, so only the
    // beginning and the end of the arguments are compared.
    EXPECT_TRUE(args.starts_with("install\n-y\n" + admin.temp.string() + "/hvn-update-")) << args;
    EXPECT_TRUE(args.ends_with("/hvn-duziro-configurator-update.deb\n")) << args;
    EXPECT_EQ(*test::read_file(admin.dir.path() / "installed.deb"), package);
    // The temporary folder with the package has to be removed after the install, not just the file
    // in it.
    EXPECT_TRUE(fs::is_empty(admin.temp));
}

TEST(InstallDeb, ReportsEachWayItFails) {
    // 126 and 127 are the codes pkexec itself uses for a dismissed prompt and for missing
    // authorisation, so they get their own messages. The 100 comes from the package tool, and its
    // error output is added to the message.
    struct Case {
        int pkexec_exit;
        int apt_exit;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {126, 0, "the administrator prompt was declined"},
             {127, 0, "administrator rights weren't granted"},
             {0, 100, "the package installer failed with exit code 100: E: the package is broken"},
         }) {
        FakeAdmin admin(c.pkexec_exit, c.apt_exit);
        auto done = admin.installer().install({InstallKind::deb, "/usr/bin/x"}, "pkg");
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
        // The package is cleaned up on failure as well, whichever step failed.
        EXPECT_TRUE(fs::is_empty(admin.temp));
    }
    // If pkexec can't be found, the install ends with an error that includes the reason from the
    // lookup.
    updater::Installer none;
    none.find_pkexec = []() -> Result<fs::path> { return err("pkexec was not found"); };
    auto missing = none.install({InstallKind::deb, "/usr/bin/x"}, "pkg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "the administrator prompt (pkexec) isn't available: pkexec was not found");
}

TEST(InstallWindows, StaysBehindItsSeam) {
    // Without a runner the Windows kind is refused, so this path can be tested on a system that
    // can't run such an installer.
    updater::Installer installer;
    auto refused = installer.install({InstallKind::nsis, "C:/x.exe"}, "MZ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "this build can't run the Windows installer");

    test::TempDir dir;
    installer.temp_root = dir.path();
    std::vector<std::string> seen_args;
    std::string seen_bytes;
    // The file is read inside the runner, while the call is still going on, so the test doesn't
    // depend on the file being there afterwards.
    installer.windows_runner = [&](const fs::path& file, const std::vector<std::string>& args) {
        seen_args = args;
        seen_bytes = *test::read_file(file);
        return Status{};
    };
    ASSERT_TRUE(installer.install({InstallKind::nsis, "C:/x.exe"}, "MZ installer"));
    // With no mode chosen the installer gets /P; "quiet" gives /S and "basicUi" gives no argument.
    EXPECT_EQ(seen_args, (std::vector<std::string>{"/P"}));
    EXPECT_EQ(seen_bytes, "MZ installer");
    EXPECT_EQ(updater::windows_installer_args("quiet"), (std::vector<std::string>{"/S"}));
    EXPECT_TRUE(updater::windows_installer_args("basicUi").empty());
}

} // namespace
} // namespace hvn
