/*
 * Reads the USB device list from sysfs and decides whether an image's signing key fits the key
 * that a pedal in update mode names in its product string. The bus queries take the list through a
 * `UsbLister`, so they don't depend on where it comes from; `system_usb_lister` gives the one
 * rooted at "/". The key check goes from the list to the pedal's product string, to a key index,
 * to a comparison with the image's index. When the pedal or its string can't be found, the check
 * lets the flash go ahead.
 */
#include "firmware/update_mode.hpp"

#include <fmt/format.h>

#include <charconv>

#include "releases/firmware_catalogue.hpp"
#include "shell/file_io.hpp"
#include "shell/log.hpp"

namespace hvn {

namespace {

// A sysfs attribute ends with a line break, which would spoil both the hex parse and the exact
// product comparisons, so trailing breaks are cut.
std::optional<std::string> read_attr(const std::filesystem::path& path) {
    auto read = read_file(path, max_state_file_bytes);
    if (!read)
        return std::nullopt;
    std::string text = std::move(*read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The whole text must be hex digits without a "0x" prefix: "1d50" gives 0x1D50, while "1d50x"
// stops before the end and gives none. Values above 0xFFFF are refused, not cut to 16 bits.
std::optional<std::uint16_t> read_hex16(const std::filesystem::path& path) {
    auto text = read_attr(path);
    if (!text || text->empty())
        return std::nullopt;
    const std::string_view digits = *text;
    unsigned value = 0;
    const char* last = digits.data() + digits.size();
    const auto [end, ec] = std::from_chars(digits.data(), last, value, 16);
    if (ec != std::errc() || end != last || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

Result<std::vector<UsbDevice>> list_usb_devices(const std::filesystem::path& root) {
    const auto dir = root / "sys/bus/usb/devices";
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return err(fmt::format("{}: {}", dir.string(), ec.message()));
    std::vector<UsbDevice> out;
    for (const auto& entry : it) {
        // Interfaces ("1-2:1.0") have no idVendor; only devices are listed.
        const auto vendor = read_hex16(entry.path() / "idVendor");
        const auto product_id = read_hex16(entry.path() / "idProduct");
        if (!vendor || !product_id)
            continue;
        // The product string may be none here; the device is still listed, since its two ids are
        // enough to find it.
        out.push_back(UsbDevice{*vendor, *product_id, read_attr(entry.path() / "product")});
    }
    return out;
}

UsbLister system_usb_lister() {
    return [] { return list_usb_devices("/"); };
}

// The exact names come first because they end in " key)" or a digit and bracket themselves. After
// them, another string ending in " key)" names an unknown key (255), and a string without that
// ending counts as the development key (0).
std::uint8_t update_mode_key_index(std::string_view product) {
    if (product == "HVN Duziro DFU (HVN key 1)")
        return 1;
    if (product == "HVN Duziro DFU (HVN key 2)")
        return 2;
    if (product == "HVN Duziro DFU (dev key)")
        return 0;
    if (ends_with(product, " key)"))
        return 255;
    return 0;
}

std::string_view signing_key_phrase(std::uint8_t key_index) {
    // Adding 1 and cutting to 8 bits wraps 255 to 0, which lands in the default case; index 0
    // becomes 1, the development key.
    switch (static_cast<std::uint8_t>(key_index + 1)) {
    case 1:
        return "the development key";
    case 2:
        return "HVN key 1";
    case 3:
        return "HVN key 2";
    default:
        return "an unknown key";
    }
}

std::optional<FlashError>
check_update_mode_key(const UsbLister& lister, std::uint8_t image_key_index, bool allow_other_key) {
    if (allow_other_key)
        return std::nullopt;
    auto devices = lister();
    if (!devices) {
        HVN_LOG_WARN(update_mode_log_target,
                     "Could not list USB devices for the update-mode key: {}", devices.error());
        return std::nullopt;
    }
    const UsbDevice* pedal = nullptr;
    for (const auto& d : *devices)
        if (d.vendor_id == pedal_vendor_id && d.product_id == pedal_update_product_id) {
            pedal = &d;
            break;
        }
    if (!pedal)
        return std::nullopt;
    if (!pedal->product) {
        HVN_LOG_WARN(update_mode_log_target,
                     "The product string of the pedal in update mode can't be read: its key isn't "
                     "checked");
        return std::nullopt;
    }
    const std::uint8_t pedal_key = update_mode_key_index(*pedal->product);
    // An unknown pedal key (255) never matches, not even an image whose own index is 255.
    if (pedal_key != 255 && pedal_key == image_key_index)
        return std::nullopt;
    FlashError e = flash_error(
        FlashCode::wrong_key,
        fmt::format("This image is for pedals with {}; this pedal has {} and would "
                    "keep its firmware.",
                    signing_key_phrase(image_key_index), signing_key_phrase(pedal_key)));
    e.in_update_mode = true;
    return e;
}

bool find_pedal_on_bus(const UsbLister& lister) {
    auto devices = lister();
    if (!devices) {
        HVN_LOG_WARN(firmware_log_target, "Could not list USB devices: {}", devices.error());
        return false;
    }
    for (const auto& d : *devices)
        if (d.vendor_id == pedal_vendor_id &&
            (d.product_id == pedal_product_id || d.product_id == pedal_update_product_id))
            return true;
    return false;
}

} // namespace hvn
