#pragma once
// USB HID access: the one place that knows the HID library. Counts are bytes with the report id
// included; errors are the library's own texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.hpp"

struct hid_device_;

namespace hvn::hid {

// One HID interface of an attached device. A string the device does not give, or one that is not
// valid text, is none.
struct DeviceInfo {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    std::string path; // raw bytes of the platform's device path
    int interface_number = -1;
};

// Initialises the library; listing and opening do so themselves.
Status init();

// Every HID interface whose ids match (0 matches any). No interface at all is an empty list.
Result<std::vector<DeviceInfo>> enumerate(std::uint16_t vendor_id = 0,
                                          std::uint16_t product_id = 0);

// An open HID device; closed when dropped. Calls on one device must not overlap: its owner
// serialises them.
class Device {
public:
    // The first listed interface with these ids.
    static Result<Device> open(std::uint16_t vendor_id, std::uint16_t product_id);
    static Result<Device> open_path(const std::string& path);

    Device(Device&& other) noexcept;
    Device& operator=(Device&& other) noexcept;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    // Byte 0 of `buffer` names the report; the answer is the count of bytes read into it.
    Result<std::size_t> get_feature_report(std::span<std::uint8_t> buffer);
    // The count of bytes the library took, which may fall short of the report's length.
    Result<std::size_t> send_feature_report(std::span<const std::uint8_t> report);
    // One input report; 0 when none came within `milliseconds` (at once for 0).
    Result<std::size_t> read_timeout(std::span<std::uint8_t> buffer, int milliseconds);
    // The library's text of the last failure on this device.
    std::string last_error() const;

    bool is_open() const { return handle_ != nullptr; }
    void close();

private:
    explicit Device(hid_device_* handle) : handle_(handle) {}
    hid_device_* handle_ = nullptr;
};

// UTF-8 of a wide string from the library; none for a null pointer or an invalid code point.
std::optional<std::string> utf8_from_wide(const wchar_t* text);

} // namespace hvn::hid
