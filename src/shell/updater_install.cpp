// The installation side of the updater service: what kind of installation is running, how a
// verified package replaces it, and the restart into the new version.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "file_io.hpp"
#include "log.hpp"
#include "process.hpp"
#include "updater.hpp"

extern char** environ;

namespace hvn::updater {

namespace {

namespace fs = std::filesystem;

// An empty variable counts as unset. The value is copied because a later change of the environment
// can invalidate the pointer from getenv.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

std::string os_error(int e) {
    return fmt::format("{} (os error {})", std::strerror(e), e);
}

// A mount point field of /proc/self/mountinfo, with its octal escapes undone.
std::string unescape_mount_field(std::string_view field) {
    const auto digit = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is an escape; anything shorter is kept
        // as it stands. For \040 the sum is 0*64 + 4*8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && digit(field[i + 1]) &&
            digit(field[i + 2]) && digit(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// Compares whole components, not characters, so /opt/app holds /opt/app/bin but not
// /opt/application. A path lies within itself. Links are not resolved here, so both paths should
// be resolved before the call.
bool path_within(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// The mount with the longest mount point that holds `path`.
std::optional<MountPoint> mount_of(const fs::path& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::optional<MountPoint> best;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices, root, point;
        fields >> id >> parent >> devices >> root >> point;
        std::string word;
        // A varying number of optional fields comes before the lone "-", so the filesystem type
        // can't be found by position; it is the first word after the dash.
        while (fields >> word && word != "-") {
        }
        std::string fs_type;
        fields >> fs_type;
        const fs::path mount = unescape_mount_field(point);
        if (!path_within(path, mount))
            continue;
        // Both candidates hold the path, so the longer one is the deeper mount. On equal length
        // the later line wins, as a mount made over the same point hides the earlier one.
        if (!best || mount.native().size() >= best->point.native().size())
            best = MountPoint{mount, fs_type};
    }
    return best;
}

// The list file's name can carry the architecture, so both forms are tried; one that can't be
// opened yields no lines. A line has to equal the whole path of the executable.
bool dpkg_lists(const fs::path& exe) {
    for (const char* list : {"/var/lib/dpkg/info/hvn-duziro-configurator.list",
                             "/var/lib/dpkg/info/hvn-duziro-configurator:amd64.list"}) {
        std::ifstream in(list);
        std::string line;
        while (std::getline(in, line))
            if (line == exe.native())
                return true;
    }
    return false;
}

// A folder only this user can enter, for a package handed to a program run as administrator.
Result<fs::path> private_folder(const fs::path& root) {
    std::error_code ec;
    const fs::path base = root.empty() ? fs::temp_directory_path(ec) : root;
    if (ec)
        return err(ec.message());
    // mkdtemp replaces the six X characters in this string with the name it picked and creates the
    // folder with mode 0700, so the string holds the real path afterwards.
    std::string pattern = (base / "hvn-update-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr)
        return err(os_error(errno));
    return fs::path(pattern);
}

// For "a\nE: x\n" the last visible character is at 5 and the line break before it at 1, so the 4
// characters from 2 are returned, "E: x". Text of only blanks gives an empty string.
std::string last_line(const std::string& text) {
    auto end = text.find_last_not_of("\n\r ");
    if (end == std::string::npos)
        return {};
    auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end + 1 - (start == std::string::npos ? 0 : start + 1));
}

Status install_deb(const Installer& installer, std::string_view package) {
    if (!installer.find_pkexec)
        return err("no administrator prompt is available");
    auto pkexec = installer.find_pkexec();
    if (!pkexec)
        return err("the administrator prompt (pkexec) isn't available: " + pkexec.error());
    auto folder = private_folder(installer.temp_root);
    if (!folder)
        return err("could not make a folder for the package: " + folder.error());
    const fs::path file = *folder / "hvn-duziro-configurator-update.deb";
    // Removes the folder on each return below, after process::run has given its result. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{*folder};
    if (auto written = write_new_file(file, package, 0600); !written)
        return err("could not save the package: " + written.error().os_text());

    HVN_LOG_INFO(log_target, "Installing the package through {}", pkexec->string());
    auto run = process::run(
        {*pkexec, {installer.apt_get.string(), "install", "-y", file.string()}, std::nullopt, {}},
        installer.deb_timeout);
    if (!run)
        return err("the administrator prompt didn't start: " + run.error());
    // Timeout and signal are handled first because the switch below needs exit_code to hold a
    // value.
    if (run->timed_out)
        return err(fmt::format("the package installer didn't finish in {} minutes",
                               installer.deb_timeout.count() / 60'000));
    if (!run->exit_code)
        return err(
            fmt::format("the package installer was ended by signal {}", run->signal.value_or(0)));
    // 126 and 127 are the codes pkexec itself uses when authorization was not obtained, so they
    // get their own messages. Other failures are reported with the last line of the error output.
    switch (*run->exit_code) {
    case 0:
        return {};
    case 126:
        return err("the administrator prompt was declined");
    case 127:
        return err("administrator rights weren't granted");
    default: {
        const std::string detail = last_line(run->stderr_text);
        return err(fmt::format("the package installer failed with exit code {}{}", *run->exit_code,
                               detail.empty() ? "" : ": " + detail));
    }
    }
}

// The arguments are separated by zero bytes, so an empty argument survives as an empty string. An
// unreadable file gives an empty list, which restart_application handles.
std::vector<std::string> own_arguments() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0'))
        out.push_back(arg);
    return out;
}

} // namespace

// Only gathers facts; decide_install_target draws the conclusion. If the link can't be read, exe
// stays empty and the mount and package checks are skipped.
InstallProbe probe_running_installation() {
    InstallProbe probe;
    std::error_code ec;
    probe.exe = fs::read_symlink("/proc/self/exe", ec);
    probe.appimage_env = env("APPIMAGE");
    if (auto appdir = env("APPDIR")) {
        // Mount points in mountinfo have links resolved, so this folder is resolved too before
        // decide_install_target compares the two. If that fails, the raw value is used.
        const auto canonical = fs::weakly_canonical(*appdir, ec);
        probe.appdir_env = ec ? *appdir : canonical.string();
    }
    if (probe.appimage_env)
        probe.appimage_is_regular_file =
            fs::is_regular_file(fs::symlink_status(*probe.appimage_env, ec));
    if (!probe.exe.empty()) {
        probe.exe_mount = mount_of(probe.exe);
        probe.deb_owns_exe = dpkg_lists(probe.exe);
    }
    return probe;
}

// The variables alone prove nothing, since a program started from within another AppImage inherits
// them; the executable must also lie in the mount at APPDIR. This is asked before the package
// check, so the AppImage wins if both hold.
std::optional<InstallTarget> decide_install_target(const InstallProbe& probe) {
    if (probe.appimage_env && probe.appimage_is_regular_file && probe.appdir_env &&
        probe.exe_mount && probe.exe_mount->fs_type.starts_with("fuse") &&
        probe.exe_mount->point == fs::path(*probe.appdir_env) &&
        path_within(probe.exe, probe.exe_mount->point))
        return InstallTarget{InstallKind::app_image, *probe.appimage_env};
    if (probe.deb_owns_exe && !probe.exe.empty())
        return InstallTarget{InstallKind::deb, probe.exe};
    return std::nullopt;
}

std::vector<std::string> windows_installer_args(std::string_view install_mode) {
    if (install_mode == "quiet")
        return {"/S"};
    if (install_mode == "passive")
        return {"/P"};
    return {};
}

Installer Installer::system() {
    Installer installer;
    installer.find_pkexec = [] { return process::find_program_in({}, "pkexec", true); };
    return installer;
}

Status install_app_image(const fs::path& image, std::string_view package) {
    // The old mode has to be read before the image is replaced. The mask drops the file type bits:
    // 0100644 becomes 0644, and adding owner read and execute gives 0744.
    struct stat old {};
    if (::stat(image.c_str(), &old) != 0)
        return err(fmt::format("could not read {}: {}", image.string(), os_error(errno)));
    // The new image keeps the old one's permissions and can always be run by its owner.
    if (auto s = replace_file(image, package, (old.st_mode & 07777) | S_IRUSR | S_IXUSR); !s)
        return err(
            fmt::format("could not write beside {}: {}", image.string(), s.error().os_text()));
    return {};
}

// The package must already have passed the signature check of Updater::download, as its bytes are
// installed unchanged.
Status Installer::install(const InstallTarget& target, std::string_view package) const {
    switch (target.kind) {
    case InstallKind::app_image:
        return install_app_image(target.path, package);
    case InstallKind::deb:
        return install_deb(*this, package);
    case InstallKind::nsis: {
        if (!windows_runner)
            return err("this build can't run the Windows installer");
        auto folder = private_folder(temp_root);
        if (!folder)
            return err("could not make a folder for the installer: " + folder.error());
        const fs::path file = *folder / "hvn-duziro-configurator-setup.exe";
        if (auto written = write_new_file(file, package, 0600); !written)
            return err("could not save the installer: " + written.error().os_text());
        return windows_runner(file, windows_installer_args(windows_install_mode));
    }
    case InstallKind::rpm:
        return err("this build can't install rpm packages");
    }
    return err("unknown installation kind");
}

Status restart_application(const InstallTarget& target) {
    // The new process gets this one's arguments except the first, which becomes the target path.
    // For an AppImage that is the image file, not the executable inside its mount.
    std::vector<std::string> args = own_arguments();
    if (args.empty())
        args.push_back(target.path.string());
    args[0] = target.path.string();
    // These pointers lead into the strings of args, so args must stay unchanged until posix_spawn
    // has returned. The list has to end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own, so the new version outlives this process and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, target.path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return err(fmt::format("could not start {}: {}", target.path.string(), os_error(rc)));
    HVN_LOG_INFO(log_target, "Started {} (process {}); this process ends", target.path.string(),
                 pid);
    // _exit runs no destructors or exit handlers, so the log has to be flushed here.
    log::flush();
    // Every file is written when its content changes, so nothing is left to save; the other
    // threads are not joined, as the new version has already started.
    ::_exit(0);
}

} // namespace hvn::updater
