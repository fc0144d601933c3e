#pragma once
// What a dfu-util run means: its output lines turned into flashing events, and a failed run
// classified into the error the page shows. Pure functions of the run's output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"

namespace hvn {

// The page tells the failures of a flash apart by these codes; the retry decides on them too.
enum class FlashCode {
    not_verified,
    busy,
    timeout,
    several_duziro,
    update_mode_driver,
    no_pedal,
    write_failed,
    wrong_key,
    no_access,
    failed,
};
// The code's name on the wire, e.g. "writeFailed".
std::string_view flash_code_name(FlashCode code);

struct FlashError {
    FlashCode code;
    std::string message;
    std::string log;
    bool in_update_mode = false;
    bool download_done = false; // only for the flasher's own decisions; never sent
    json to_json() const;       // {code, message, inUpdateMode, log}
};

FlashError flash_error(FlashCode code, std::string message);

namespace flash_message {
inline constexpr const char* not_verified = "This image wasn't checked first";
inline constexpr const char* changed = "The image file changed after it was checked";
inline constexpr const char* busy = "A firmware update is already running";
inline constexpr const char* timeout =
    "The update took too long and was stopped. Unplug the pedal and plug it back in: it starts "
    "the firmware it had. Then try again.";
inline constexpr const char* several =
    "More than one pedal set is connected. Unplug all but the one to update, then try again.";
inline constexpr const char* update_mode_driver =
    "The pedal switched to update mode, but it couldn't be opened there. Install the USB "
    "drivers, unplug the pedal, plug it back in and try again.";
inline constexpr const char* no_pedal =
    "No pedal was found for the update. Check that it is plugged in. If it is, install the USB "
    "drivers and try again.";
inline constexpr const char* write_failed =
    "Writing the firmware failed. Plug the pedal into another USB port, directly on the PC (no "
    "USB hub or extension cable): it starts the firmware it had. Then try again.";
inline constexpr const char* failed = "The update failed. See the details below.";
} // namespace flash_message

enum class FlashStage { none, detaching, writing, finishing };
std::string_view flash_stage_name(FlashStage stage);

struct FlashEvent {
    enum class Kind { stage, progress, log, retry } kind;
    FlashStage stage = FlashStage::none;
    std::uint8_t percent = 0;
    std::string line;
    static FlashEvent of_stage(FlashStage s) { return {Kind::stage, s, 0, {}}; }
    static FlashEvent of_progress(std::uint8_t p) {
        return {Kind::progress, FlashStage::none, p, {}};
    }
    static FlashEvent of_log(std::string l) {
        return {Kind::log, FlashStage::none, 0, std::move(l)};
    }
    static FlashEvent retry() { return {Kind::retry, FlashStage::none, 0, {}}; }
    json to_json() const;
};

// The state of one dfu-util run.
struct DfuRunState {
    std::string log;
    FlashStage stage = FlashStage::none;
    bool update_mode_seen = false;
    std::optional<std::uint8_t> last_percent;
};

// One output line in, the events it causes out (in order); collects the line into the log.
std::vector<FlashEvent> parse_dfu_util_line(DfuRunState& run, std::string_view line);

// The error of a run that did not succeed.
FlashError classify_dfu_failure(const DfuRunState& run, bool timed_out,
                                std::optional<int> exit_code);

} // namespace hvn
