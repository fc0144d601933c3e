#pragma once
// Flashing a verified image through dfu-util, with progress on a channel, one retry when writing
// broke off with the pedal in update mode, and the wait for the pedal to come back.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "firmware/firmware_dfu.hpp"
#include "firmware/firmware_image.hpp"
#include "shell/app_context.hpp"
#include "shell/call.hpp"
#include "shell/result.hpp"

namespace hvn {

class CommandTable;
struct FirmwareState;
struct ConnectionState;

// "-d 0483:a575,0483:ffff -a 0 -D <image>"
std::vector<std::string> dfu_util_arguments(const std::string& image_path);

// "180s", "250ms", "1.5s"
std::string duration_text(std::chrono::milliseconds d);

struct DfuRun {
    bool started = false;
    std::optional<FlashError> error; // none: dfu-util wrote the image
};
DfuRun run_dfu_util(App& app, const std::string& image_path, std::chrono::milliseconds limit,
                    const Channel& events);

// The image checked under `path`, copied, or the "notVerified" error when none was.
Result<ImageInfo, FlashError> verified_image(FirmwareState& firmware, const std::string& path);

// The work of `flash_firmware` on the blocking pool, for an image `verified_image` found: null
// when the flash counts as done, else the FlashError.
Result<json, FlashError> flash_firmware_closure(App& app, ConnectionState& connection,
                                                FirmwareState& firmware, const std::string& path,
                                                const ImageInfo& info, bool allow_other_key,
                                                const Channel& events);

void register_flash_commands(CommandTable& table);

} // namespace hvn
