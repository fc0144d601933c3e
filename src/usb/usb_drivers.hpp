#pragma once
// The Windows USB driver tools: the check of the driver packages in the Windows INF folder, and
// the elevated installers that run wdi-simple through PowerShell. The logic is portable and
// reaches the system only through DriverHost, so it runs (and is tested) on every platform; the
// commands take this path only on Windows and answer at once elsewhere.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace hvn {

class App;

inline constexpr const char* usb_drivers_log_target = "hvn_configurator_lib::firmware";

inline constexpr const char* runtime_hardware_id = "VID_0483&PID_A575&MI_00";
inline constexpr const char* update_mode_hardware_id = "VID_0483&PID_FFFF";

inline constexpr const char* drivers_windows_only = "USB drivers are only installed on Windows.";

inline constexpr const char* driver_support_hint =
    "If it keeps failing, send the app's log to HVN support (System & Diagnostics, Open System "
    "Log Folder).";
inline constexpr const char* winusb_success_text =
    "WinUSB Driver installed successfully! You can now flash the firmware.";

inline constexpr std::chrono::seconds installer_deadline{360};
inline constexpr std::chrono::milliseconds progress_poll{300};
// The exit code of an elevation the user declined.
inline constexpr int elevation_declined_code = 1223;

struct UsbDriverStatus {
    bool needed = true;
    bool runtime = false;
    bool update_mode = false;
    json to_json() const;
    std::string debug() const;
};

// One event of a child process, as the child-process service streams it.
struct ChildEvent {
    enum class Kind { stdout_data, stderr_data, error, ended };
    Kind kind = Kind::ended;
    std::string data;
    std::optional<int> exit_code; // for `ended`: none when the process had no exit code
};

enum class ChildWait { event, timed_out, closed };

class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // Waits up to `timeout` for the next event; `closed` once the stream has ended.
    virtual ChildWait next_event(std::chrono::milliseconds timeout, ChildEvent& out) = 0;
    virtual Status kill() = 0;
    // Lets the process go on after this handle is gone.
    virtual void detach() = 0;
};

// Starts a program by name (no console window) with the given arguments.
using ProcessStarter = std::function<Result<std::unique_ptr<ChildProcess>>(
    const std::string& program, const std::vector<std::string>& args)>;

// Everything the driver tools take from the system.
struct DriverHost {
    // An environment variable's raw bytes, none when missing.
    std::function<std::optional<std::string>(const std::string& name)> env;
    std::function<Result<std::filesystem::path>()> executable_dir; // folder of the executable
    std::filesystem::path temp_dir;
    std::uint32_t process_id = 0;
    ProcessStarter start_process;
    std::function<std::chrono::steady_clock::time_point()> now;
};

DriverHost system_driver_host(App& app);

// The INF scan.
std::string decode_inf_text(std::string_view bytes);
bool inf_names_hardware_id(std::string_view text, std::string_view id);
UsbDriverStatus scan_inf_drivers(const DriverHost& host);
// The scan on the blocking pool, logged.
Result<UsbDriverStatus> usb_driver_status(const DriverHost& host);

// Text encodings the launcher needs.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16le_bytes(std::u16string_view text);
std::string utf16le_lossy(std::string_view bytes); // to UTF-8; unpaired surrogates replaced
std::string base64_encode(std::string_view bytes);

struct DriverStep {
    std::string name;
    std::string args;
};
inline constexpr const char* bootloader_wdi_args =
    "-v 0x0483 -p 0xdf11 -t 0 -n \"STM32 BOOTLOADER\"";
std::vector<DriverStep> driver_steps(bool reinstall, const UsbDriverStatus& before);

// A PowerShell single-quoted literal. PowerShell ends such a literal at any of five single
// quote characters (the ASCII one and U+2018, U+2019, U+201A, U+201B), so each is doubled.
std::string ps_single_quote(std::string_view text);
std::string wdi_step_script(std::string_view wdi_path, std::string_view args);
std::string driver_install_script(std::string_view wdi_path, std::string_view log_path,
                                  std::string_view out_path, const std::vector<DriverStep>& steps);
std::string bootloader_install_script(std::string_view wdi_path, std::string_view out_path);
std::string elevated_launcher(std::string_view script);

struct DriverProgress {
    std::uint32_t started = 0;
    std::optional<std::pair<std::uint32_t, std::int32_t>> failed;
    std::string debug() const;
};
DriverProgress parse_driver_progress(std::string_view text);
DriverProgress read_driver_progress(const std::filesystem::path& path);

void log_wdi_output(const std::filesystem::path& path, bool failed);
std::string wdi_hint(std::int32_t code);
std::string wdi_error_message(std::string_view step_name, std::int32_t code);
std::string elevation_error_message(std::optional<int> exit_code);

Result<std::filesystem::path> find_wdi_simple(const DriverHost& host);

std::filesystem::path driver_install_log_path(const DriverHost& host);
std::filesystem::path driver_output_path(const DriverHost& host);
std::filesystem::path bootloader_output_path(const DriverHost& host);

// The installers. `send` delivers one event to the page; a failed send is ignored.
Result<UsbDriverStatus> install_usb_drivers_on(const DriverHost& host, bool reinstall,
                                               const std::function<void(json)>& send);
Result<std::string> install_winusb_driver_on(const DriverHost& host);

} // namespace hvn
