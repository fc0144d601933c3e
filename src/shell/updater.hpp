#pragma once
// The updater service: given a release-description URL at run time it reads the description,
// downloads the package over https with progress and a size limit, verifies its minisign
// signature with the configured public key before handing the bytes over, installs the package
// for the kind of the running installation and restarts the application.
//
// Linux installation kinds: an AppImage (the new image is written beside the running one and
// renamed over it) and the Debian package (installed through the administrator prompt). An
// installation of neither kind (for example one run from a build folder) has no kind and cannot
// install updates itself. The Windows installer is a seam that this build does not fill.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.hpp"
#include "result.hpp"
#include "runtime.hpp"

namespace hvn::updater {

inline constexpr const char* log_target = "hvn_shell::updater";

// ---- minisign ----

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    crypto::PublicKey public_key{};
};

// The configured key: the base64 key line of a minisign public key file, that file's whole text,
// or the standard base64 of that whole text.
Result<MinisignKey> parse_public_key(std::string_view text);

enum class MinisignForm { legacy, prehashed };

struct MinisignSignature {
    MinisignForm form = MinisignForm::prehashed;
    std::array<unsigned char, 8> key_id{};
    crypto::Signature signature{};
    std::string trusted_comment;
    crypto::Signature global_signature{};
};

// The text of a ".minisig" file: an untrusted comment line, the signature line, the trusted
// comment line and the signature over the signature and the trusted comment.
Result<MinisignSignature> parse_signature(std::string_view text);

// Succeeds only when the signature was made by `key` over `data` (either form) and the trusted
// comment carries its own valid signature. The error says what failed.
Status verify_minisign(std::string_view data, std::string_view signature_text,
                       const MinisignKey& key);

// ---- installation kinds ----

enum class InstallKind { nsis, app_image, deb, rpm };
std::string_view install_kind_name(InstallKind kind); // "nsis", "appImage", "deb", "rpm"
std::string_view platform_key(InstallKind kind);      // "windows-x86_64", "linux-x86_64-..."

struct MountPoint {
    std::filesystem::path point;
    std::string fs_type;
};

// What the running process tells about how it was installed.
struct InstallProbe {
    std::optional<std::string> appimage_env; // "APPIMAGE"
    std::optional<std::string> appdir_env;   // "APPDIR": where the AppImage runtime mounted it
    std::filesystem::path exe;               // the running executable, resolved
    bool appimage_is_regular_file = false;
    std::optional<MountPoint> exe_mount; // the mount the executable lies in
    bool deb_owns_exe = false;           // the Debian package lists the executable
};

inline constexpr const char* deb_package_name = "hvn-duziro-configurator";

// Reads the environment, /proc/self/exe, /proc/self/mountinfo and dpkg's file list.
InstallProbe probe_running_installation();

struct InstallTarget {
    InstallKind kind;
    std::filesystem::path path; // appImage: the image file; deb and nsis: the executable
};

// appImage only when "APPIMAGE" names a regular file and the executable lies inside the image
// (in the FUSE mount at "APPDIR"); deb when the package owns the executable; otherwise none.
std::optional<InstallTarget> decide_install_target(const InstallProbe& probe);

// ---- the updater ----

struct Config {
    std::string pubkey;
    std::vector<std::string> endpoints; // release-description URLs, https only
    std::string current_version;
    // Whether a described version is one to install over the running one.
    std::function<bool(const std::string& described, const std::string& current)> is_newer;
    std::optional<std::string> target; // the platform key of the installation; none: no kind
    std::string user_agent;
    std::string extra_ca_file;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds description_timeout{30'000};
    std::chrono::milliseconds download_timeout{30 * 60'000};
    std::uint64_t max_description_bytes = 65'536;
    std::uint64_t max_package_bytes = 512ull << 20;
    std::string windows_install_mode = "passive";
};

struct Release {
    std::string version; // as the description writes it
    std::string notes;
    std::string target;
    std::string download_url;
    std::string signature; // standard base64 of the whole ".minisig" text
};

enum class DownloadErrorKind { signature, other };
struct DownloadError {
    DownloadErrorKind kind;
    std::string message;
};

// Called for every received chunk with its length and the size the server announced, if any.
using ChunkCallback =
    std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> announced)>;

class Updater {
public:
    // Fails for a key, URL or setting it does not accept.
    static Result<Updater> build(Config config);

    // Reads the first endpoint's description: nothing when it describes no release to install
    // here (no newer version, or no package for this target), else the release.
    Result<std::optional<Release>> check() const;

    // The package bytes, only after their signature verified. A signature that does not verify
    // is its own kind of error; `cancel` stops the transfer at the next chunk.
    Result<std::string, DownloadError> download(const Release& release,
                                                const ChunkCallback& on_chunk,
                                                const CancelToken* cancel = nullptr) const;

    const Config& config() const { return config_; }

private:
    Updater(Config config, MinisignKey key) : config_(std::move(config)), key_(key) {}
    Config config_;
    MinisignKey key_;
};

// ---- install and restart ----

// The Windows installer's arguments for an install mode ("passive", "quiet", "basicUi").
std::vector<std::string> windows_installer_args(std::string_view install_mode);

struct Installer {
    // The administrator prompt program; looked for in PATH only, never beside the application.
    std::function<Result<std::filesystem::path>()> find_pkexec;
    std::filesystem::path apt_get = "/usr/bin/apt-get";
    std::filesystem::path temp_root; // empty: the system's temporary folder
    std::chrono::milliseconds deb_timeout{30 * 60'000};
    // Runs a Windows installer file with its arguments; empty in a build without one.
    std::function<Status(const std::filesystem::path&, const std::vector<std::string>&)>
        windows_runner;
    std::string windows_install_mode = "passive";

    static Installer system();
    Status install(const InstallTarget& target, std::string_view package) const;
};

// Writes the new image beside `image` (same folder, same permissions), flushes it and renames it
// over the old one, so the image is either the old or the new one, never a torn one.
Status install_app_image(const std::filesystem::path& image, std::string_view package);

// Starts the installed application in place of this process; returns only when it could not.
Status restart_application(const InstallTarget& target);

} // namespace hvn::updater
