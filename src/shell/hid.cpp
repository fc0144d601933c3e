#include "hid.hpp"

#include <hidapi.h>

#include <mutex>
#include <type_traits>
#include <utility>

#include "text.hpp"

namespace hvn::hid {

namespace {

// The library keeps one process-wide error text that every initialise, list and open call
// replaces (and frees). Those calls and the reading of that text go through this lock so that a
// listing on one thread never frees the text another thread is reading.
std::mutex& global_mutex() {
    static std::mutex m;
    return m;
}

std::string global_error_locked() {
    return utf8_from_wide(hid_error(nullptr)).value_or("Unknown error");
}

// Texts with which the library reports a listing that found nothing; such a listing is empty,
// not failed.
bool is_nothing_found(const std::string& text) {
    return text == "Success" || text == "No HID devices found in the system." ||
           text == "No HID devices with requested VID/PID found in the system.";
}

} // namespace

std::optional<std::string> utf8_from_wide(const wchar_t* text) {
    if (text == nullptr)
        return std::nullopt;
    std::string out;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        // wchar_t is a signed 32-bit unit here (not a char, whatever the check thinks); a negative
        // value becomes too large to be a code point.
        const auto c =
            static_cast<std::make_unsigned_t<wchar_t>>(*p); // NOLINT(bugprone-signed-char-misuse)
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

namespace {

// Every listing and open initialises the library again (which it allows), so that a start that
// failed once is tried anew by the next call instead of failing every later one.
Status init_locked() {
    if (hid_init() != 0)
        return err(global_error_locked());
    return {};
}

} // namespace

Status init() {
    std::lock_guard lock(global_mutex());
    return init_locked();
}

Result<std::vector<DeviceInfo>> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) {
    std::lock_guard lock(global_mutex());
    if (auto s = init_locked(); !s)
        return err(s.error());
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    if (list == nullptr) {
        std::string text = global_error_locked();
        if (is_nothing_found(text))
            return std::vector<DeviceInfo>{};
        return err(std::move(text));
    }
    std::vector<DeviceInfo> out;
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
        DeviceInfo info;
        info.vendor_id = d->vendor_id;
        info.product_id = d->product_id;
        info.manufacturer = utf8_from_wide(d->manufacturer_string);
        info.product = utf8_from_wide(d->product_string);
        info.serial_number = utf8_from_wide(d->serial_number);
        info.path = d->path != nullptr ? d->path : "";
        info.interface_number = d->interface_number;
        out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return out;
}

Result<Device> Device::open(std::uint16_t vendor_id, std::uint16_t product_id) {
    std::lock_guard lock(global_mutex());
    if (auto s = init_locked(); !s)
        return err(s.error());
    hid_device* handle = hid_open(vendor_id, product_id, nullptr);
    if (handle == nullptr)
        return err(global_error_locked());
    return Device(handle);
}

Result<Device> Device::open_path(const std::string& path) {
    std::lock_guard lock(global_mutex());
    if (auto s = init_locked(); !s)
        return err(s.error());
    hid_device* handle = hid_open_path(path.c_str());
    if (handle == nullptr)
        return err(global_error_locked());
    return Device(handle);
}

Device::Device(Device&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Device& Device::operator=(Device&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Device::~Device() {
    close();
}

void Device::close() {
    if (handle_ != nullptr)
        hid_close(std::exchange(handle_, nullptr));
}

std::string Device::last_error() const {
    if (handle_ == nullptr)
        return "The device is not open";
    return utf8_from_wide(hid_error(handle_)).value_or("Unknown error");
}

Result<std::size_t> Device::get_feature_report(std::span<std::uint8_t> buffer) {
    if (handle_ == nullptr)
        return err(last_error());
    const int n = hid_get_feature_report(handle_, buffer.data(), buffer.size());
    if (n < 0)
        return err(last_error());
    return static_cast<std::size_t>(n);
}

Result<std::size_t> Device::send_feature_report(std::span<const std::uint8_t> report) {
    if (handle_ == nullptr)
        return err(last_error());
    const int n = hid_send_feature_report(handle_, report.data(), report.size());
    if (n < 0)
        return err(last_error());
    return static_cast<std::size_t>(n);
}

Result<std::size_t> Device::read_timeout(std::span<std::uint8_t> buffer, int milliseconds) {
    if (handle_ == nullptr)
        return err(last_error());
    const int n = hid_read_timeout(handle_, buffer.data(), buffer.size(), milliseconds);
    if (n < 0)
        return err(last_error());
    return static_cast<std::size_t>(n);
}

} // namespace hvn::hid
