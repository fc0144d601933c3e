#pragma once
// The pedal on the USB bus: the device lister, the signing key that the pedal in update mode
// names in its product string, and the key check before a flash.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_dfu.hpp"
#include "pedal/usb_ids.hpp"
#include "shell/result.hpp"

namespace hvn {

inline constexpr const char* update_mode_log_target = "hvn_configurator_lib::update_mode";

struct UsbDevice {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> product; // none when it cannot be read
};

using UsbLister = std::function<Result<std::vector<UsbDevice>>()>;

// Lists the devices under `root` + "sys/bus/usb/devices".
Result<std::vector<UsbDevice>> list_usb_devices(const std::filesystem::path& root);
UsbLister system_usb_lister();

// The key index a product string of the pedal in update mode names (255: an unknown key).
std::uint8_t update_mode_key_index(std::string_view product);
// The phrase of the "wrongKey" message for a key index.
std::string_view signing_key_phrase(std::uint8_t key_index);

// None when the flash may go ahead, else the "wrongKey" error.
std::optional<FlashError> check_update_mode_key(const UsbLister& lister,
                                                std::uint8_t image_key_index, bool allow_other_key);

// Whether the pedal (normal or update mode) is on the bus; a failed listing counts as absent.
bool find_pedal_on_bus(const UsbLister& lister);

} // namespace hvn
