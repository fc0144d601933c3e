#pragma once
// The firmware module's managed state and its page commands: the firmware list with the rollout
// hold-back, the download of a listed image into the cache, and the registration of the flasher.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware_image.hpp"
#include "firmware/update_mode.hpp"
#include "releases/firmware_catalogue.hpp"
#include "releases/release_channels.hpp"
#include "shell/app_context.hpp"

namespace hvn {

class CommandTable;

// How long the flasher waits, and for what; the defaults are the shipped values.
struct FlashTimings {
    std::chrono::milliseconds first_run{180'000};
    std::chrono::milliseconds second_run{90'000};
    std::chrono::milliseconds pause_before_looking{1'000};
    std::chrono::milliseconds reappear_window{15'000};
    std::chrono::milliseconds look_interval{250};
    std::chrono::milliseconds pause_after_reappearing{1'000};
};

struct FirmwareList {
    std::vector<CatalogueEntry> entries; // of the last stored fetch, after the hold-back
    std::uint64_t generation = 0;        // raised when a fetch starts
};

struct FirmwareState {
    std::mutex firmware_list_lock;
    FirmwareList firmware_list;
    std::mutex verified_images_lock;
    std::map<std::filesystem::path, ImageInfo> verified_images;
    std::mutex catalogue_seen_lock; // serialises the read-modify-write of the seen file

    // Trust anchors fixed when the program is built, and the platform parts the flasher uses.
    // Set once before the first command; tests put their own keys and tools here.
    CatalogueTrust catalogue_trust = CatalogueTrust::built_in();
    FirmwareKeyHashes key_hashes = built_in_firmware_key_hashes();
    UsbLister usb_lister = system_usb_lister();
    FlashTimings timings;
};

// Whether the rollout keeps an entry from this installation.
bool held_back_by_rollout(const CatalogueEntry& entry,
                          const std::optional<std::vector<RolloutRelease>>& releases,
                          std::uint8_t rollout_number);

// Whether `expires` names a time strictly before `now_seconds` (whole seconds since 1970 UTC).
bool catalogue_out_of_date(const std::optional<std::string>& expires, std::int64_t now_seconds);

// "korrin-pedal-<version>-<first 12 hex digits>.bin"
std::string firmware_file_name(const std::string& version, const std::string& sha256);

void register_firmware_commands(CommandTable& table);

} // namespace hvn
