#pragma once
// USB access on Linux: the udev rule that lets the logged-in user open the pedal's HID and USB
// device nodes, its state on disk, a probe of the pedal's nodes, its installation through pkexec,
// and the check the page makes before a flash.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_dfu.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/text.hpp"

namespace hvn {

class CommandTable;

inline constexpr const char* usb_access_log_target = "hvn_configurator_lib::usb_access";

inline constexpr std::string_view udev_rule_file_name = "70-hvn-duziro.rules";

// The installed file must hold exactly these lines; the state check compares against them.
inline constexpr std::string_view udev_rule_text =
    "# HVN Duziro (Halvorn): lets the person logged in at this computer use HVN pedals with\n"
    "# the HVN Duziro Configurator, including firmware updates, and lets games see the pedals as a "
    "game\n"
    "# controller. Nothing else. Delete this file to undo.\n"
    "# The pedal's settings (HID):\n"
    "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"a575\", "
    "TAG+=\"uaccess\"\n"
    "# Games: Linux doesn't count the pedal's three axes as a joystick by itself.\n"
    "SUBSYSTEM==\"input\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"a575\", "
    "ENV{ID_INPUT_JOYSTICK}=\"1\", TAG+=\"uaccess\"\n"
    "# Firmware updates: the pedal, and the pedal in update mode.\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0483\", "
    "ATTR{idProduct}==\"a575\", TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0483\", "
    "ATTR{idProduct}==\"ffff\", TAG+=\"uaccess\"\n";

inline constexpr const char* usb_access_linux_only = "USB access only needs setting up on Linux.";

enum class RuleState { none, current, outdated };
std::string_view rule_state_name(RuleState state);

// The rule file under `root` + "etc/udev/rules.d", else `root` + "usr/lib/udev/rules.d".
RuleState udev_rule_state(const std::filesystem::path& root);
// The comparison form of a rule text: trailing white space of the text and of each line dropped,
// CRLF treated as LF.
std::vector<std::string> rule_lines(std::string_view text);

// One HID interface as the HID lister reports it.
struct HidInterface {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string path; // raw bytes of the device path
};
// Lists every HID interface; an empty list when the HID library cannot be initialised.
using HidLister = std::function<std::vector<HidInterface>()>;
// The lister of the shipped program.
HidLister system_hid_lister();

bool can_open_rw(const std::filesystem::path& path);
std::optional<std::string> read_sysfs_attr(const std::filesystem::path& path);
std::optional<std::uint32_t> read_sysfs_number(const std::filesystem::path& device_dir,
                                               std::string_view attribute);

struct UsbPedalAccess {
    std::string mode;           // "normal" or "update"
    std::optional<bool> hidraw; // none in update mode
    bool usb = false;
    std::filesystem::path usb_node;
};

struct UsbAccessStatus {
    RuleState rule_state = RuleState::none;
    std::optional<UsbPedalAccess> pedal;
    json to_json() const;
};

// The pedal on the USB bus under `root` + "sys/bus/usb/devices", with its device node under
// `root` + "dev/bus/usb/"; HID nodes are tested only when `hid` is given.
std::optional<UsbPedalAccess> find_pedal_access(const std::filesystem::path& root,
                                                const HidLister* hid);
UsbAccessStatus usb_access_probe(const std::filesystem::path& root, const HidLister& hid);

std::string usb_access_manual_commands();
// The script pkexec runs: a constant, so nothing from outside reaches the root shell.
std::string usb_access_install_script();

// How one pkexec run ended, as the child-process service reports it.
struct PkexecRun {
    enum class Start { started, not_found, failed };
    Start start = Start::started;
    std::string start_error;      // the service's text when it did not start
    std::optional<int> exit_code; // none: ended without one (by a signal)
    std::optional<int> signal;    // the signal that ended it, when known
    std::string stdout_text;
    std::string stderr_text;
};
// Runs "pkexec /bin/sh -c <script>" with empty standard input and waits for it.
using PkexecRunner = std::function<PkexecRun(const std::string& script)>;
PkexecRunner system_pkexec_runner();

struct UsbAccessOutcome {
    std::string outcome; // "installed", "failed", "cancelled", "notAllowed", "noPkexec"
    std::string detail;
    json to_json() const;
};

// The outcome of a run, given the rule state read after it.
UsbAccessOutcome decide_install_outcome(const PkexecRun& run, RuleState after);
// Runs the installer and reads the rule state under `root` afterwards; logs as the command does.
UsbAccessOutcome install_usb_access_at(const std::filesystem::path& root, const PkexecRunner& run);

// The check before a flash: none when flashing may go ahead, else the "noAccess" error.
std::optional<FlashError> usb_access_preflight_check(const std::filesystem::path& root);

inline constexpr const char* usb_access_no_access_message =
    "This computer doesn't let HVN Duziro Configurator open the pedal over USB yet, so its "
    "firmware can't be updated. Set up USB access, then try again.";

void register_usb_access_commands(CommandTable& table);

} // namespace hvn
