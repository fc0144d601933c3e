#pragma once
// The pedal's feature reports as bytes: pure encoders and decoders, no I/O. Byte 0 of every report
// is its id; multi-byte fields are little-endian, signed fields two's complement.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/args.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace hvn {

namespace report_id {
inline constexpr std::uint8_t live = 0x02;
inline constexpr std::uint8_t uid = 0x04;
inline constexpr std::uint8_t brake_zero = 0x05;
inline constexpr std::uint8_t brake_linearization = 0x06;
inline constexpr std::uint8_t firmware_info = 0x07;
inline constexpr std::uint8_t input_diagnostics = 0x08;
inline constexpr std::uint8_t input_response = 0x0A;
inline constexpr std::uint8_t active_curve = 0x10;
inline constexpr std::uint8_t active_calibration = 0x20;
inline constexpr std::uint8_t preset_name_base = 0x30;
} // namespace report_id

inline constexpr std::size_t read_buffer_size = 256;
inline constexpr std::uint8_t slot_count = 10;

// The channel names of messages, ch1 to ch3.
inline constexpr std::array<const char*, 3> channel_names = {"ch1 (clutch)", "ch2 (brake)",
                                                             "ch3 (throttle)"};

// Both readers need every byte inside the buffer; callers keep offsets within it.
std::uint16_t read_u16_le(std::span<const std::uint8_t> buf, std::size_t offset);
std::uint32_t read_u32_le(std::span<const std::uint8_t> buf, std::size_t offset);
std::int32_t read_i32_le(std::span<const std::uint8_t> buf, std::size_t offset);
void write_u16_le(std::span<std::uint8_t> buf, std::size_t offset, std::uint16_t v);
void write_u32_le(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t v);

std::string hex_bytes(std::span<const std::uint8_t> bytes, std::string_view separator);

// Slot numbers 1 to 10.
Result<std::uint8_t> check_slot(std::uint8_t slot);
// The same check as a command's refusal before its exchange.
Status slot_status(std::uint8_t slot);

// A signed 32-bit integer argument; the argument reader itself knows unsigned widths only.
struct I32 {
    std::int32_t value = 0;
};
template <> struct FromArg<I32> { static Result<I32> read(const ArgValue& a); };

// Live readings: feature report 0x02 (10 bytes) and the newest gamepad input report.
struct RawReadings {
    std::uint32_t ch1 = 0;
    std::uint32_t ch2 = 0;
    std::uint32_t ch3 = 0;
};
struct GamepadAxes {
    std::uint16_t axis_1 = 0;
    std::uint16_t axis_2 = 0;
    std::uint16_t axis_3 = 0;
};
inline constexpr std::size_t live_report_size = 10;
inline constexpr std::size_t input_report_max = 64;
inline constexpr std::size_t input_report_min = 7;
RawReadings decode_live_report(std::span<const std::uint8_t, live_report_size> report);
GamepadAxes decode_input_report(std::span<const std::uint8_t> report); // at least 7 bytes
json live_values_json(const RawReadings& raw, const GamepadAxes& axes);

// Feature report 0x04: the 12-byte unique id as "0A:1B:...".
inline constexpr std::size_t uid_report_min = 13;
std::string format_uid(std::span<const std::uint8_t> report); // at least 13 bytes

// Feature report 0x07.
struct FirmwareInfo {
    std::uint8_t layout = 0;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;
    std::uint8_t min_app_major = 0;
    std::uint8_t min_app_minor = 0;
    std::string build_id;
    std::optional<std::string> signing_key;
    json to_json() const;
};
inline constexpr std::size_t firmware_info_report_min = 16;
inline constexpr const char* firmware_info_unsupported =
    "Firmware info not supported by this pedal's firmware";
// `n` is the count the read gave; the buffer holds at least 16 bytes.
Result<FirmwareInfo> decode_firmware_info_report(std::span<const std::uint8_t> buffer,
                                                 std::size_t n);
const char* signing_key_name(std::uint8_t index);

// Feature report 0x08: only the reading reference of layout 4 and above is used.
struct ReadingReference {
    std::array<std::int32_t, 3> offsets{};
    std::uint8_t state = 0;
    json to_json() const;
};
inline constexpr std::size_t diagnostics_report_min = 168;
inline constexpr std::size_t diagnostics_reference_min = 244;
inline constexpr const char* diagnostics_unsupported =
    "Input diagnostics not supported by this pedal's firmware";
// None: a well-formed report without the reference. The buffer holds 256 bytes.
Result<std::optional<ReadingReference>>
decode_diagnostics_report(std::span<const std::uint8_t> buffer, std::size_t n);

// Feature report 0x05.
inline constexpr std::size_t brake_zero_report_size = 5;
inline constexpr std::uint32_t adc_max = 0xFFFFFF;
inline constexpr const char* brake_zero_unsupported =
    "Brake zero not supported by this pedal's firmware";
Result<std::vector<std::uint8_t>> encode_brake_zero_report(std::uint32_t zero_raw);
Result<std::uint32_t> decode_brake_zero_report(std::span<const std::uint8_t> buffer, std::size_t n);

// Feature report 0x06.
struct BrakeLinearization {
    bool enabled = false;
    std::int32_t start_counts = 0;
    std::uint32_t step_counts = 0;
    std::uint32_t table_id = 0;
    std::vector<std::uint16_t> foot_centi;
    json to_json() const;
    static constexpr const char* record_name = "BrakeLinearization";
    static constexpr std::size_t field_count = 5;
    static Result<BrakeLinearization> from_fields(RecordReader& r);
};
inline constexpr std::size_t linearization_report_size = 147;
inline constexpr std::size_t linearization_max_points = 65;
inline constexpr const char* linearization_unsupported =
    "Brake linearization not supported by this pedal's firmware";
Result<std::vector<std::uint8_t>> encode_brake_linearization_report(const BrakeLinearization& t);
// A received report of at least 147 bytes whose byte 0 is 0x06.
BrakeLinearization decode_brake_linearization_report(std::span<const std::uint8_t> report);

// Feature report 0x0A.
struct InputResponse {
    std::uint8_t preset = 0;
    std::uint8_t filter_order = 0;
    std::uint16_t filter_fs = 0;
    std::array<std::uint8_t, 3> average{};
    json to_json() const;
    // "preset {}, sinc{} FS {}, average [{}, {}, {}]", shared by the log line and the check.
    std::string describe() const;
    static constexpr const char* record_name = "InputResponse";
    static constexpr std::size_t field_count = 4;
    static Result<InputResponse> from_fields(RecordReader& r);
};
inline constexpr std::size_t input_response_report_size = 10;
inline constexpr const char* input_response_unsupported =
    "Input response not supported by this pedal's firmware";
Result<std::vector<std::uint8_t>> encode_input_response_report(const InputResponse& r);
Result<InputResponse> decode_input_response_report(std::span<const std::uint8_t> buffer,
                                                   std::size_t n);

// A selector report (0x10, 0x20): [id, slot].
std::vector<std::uint8_t> encode_selector_report(std::uint8_t id, std::uint8_t slot);

} // namespace hvn
