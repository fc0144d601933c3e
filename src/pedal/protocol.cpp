/*
 * Converts between the pedal's byte reports and the typed values and JSON that the commands use.
 * Encoders check the ranges of a setting and then fill a zeroed report at fixed offsets; several
 * decoders first check the received length, the report id and a nonzero layout byte, and return an
 * error if the pedal's answer does not fit. Multi-byte numbers go through the little-endian
 * helpers, which do no bounds checks, so lengths must be settled before they are called. The
 * functions keep no state between calls.
 */
#include "pedal/protocol.hpp"

#include "shell/text.hpp"

#include <fmt/format.h>

#include <limits>

namespace hvn {

// The caller guarantees that offset + 1 is inside the buffer. Bytes 34 12 give 0x1234.
std::uint16_t read_u16_le(std::span<const std::uint8_t> buf, std::size_t offset) {
    return static_cast<std::uint16_t>(buf[offset] | (buf[offset + 1] << 8));
}

std::uint32_t read_u32_le(std::span<const std::uint8_t> buf, std::size_t offset) {
    // Each byte is widened to unsigned before the shift; otherwise it would be promoted to int,
    // and a top byte of 0x80 or more would shift into the sign bit.
    return static_cast<std::uint32_t>(buf[offset]) |
           (static_cast<std::uint32_t>(buf[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(buf[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(buf[offset + 3]) << 24);
}

std::int32_t read_i32_le(std::span<const std::uint8_t> buf, std::size_t offset) {
    // The cast keeps the bit pattern, so bytes FF FF FF FF read as -1.
    return static_cast<std::int32_t>(read_u32_le(buf, offset));
}

void write_u16_le(std::span<std::uint8_t> buf, std::size_t offset, std::uint16_t v) {
    buf[offset] = static_cast<std::uint8_t>(v & 0xFF);
    buf[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void write_u32_le(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        buf[offset + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// The separator goes between bytes only: 0A FF with ":" gives "0A:FF", and no bytes give an empty
// string.
std::string hex_bytes(std::span<const std::uint8_t> bytes, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += separator;
        out += fmt::format("{:02X}", bytes[i]);
    }
    return out;
}

Result<std::uint8_t> check_slot(std::uint8_t slot) {
    if (slot >= 1 && slot <= slot_count)
        return slot;
    return err(fmt::format("Invalid slot {} (expected 1-{})", slot, slot_count));
}

// Same check as check_slot with the value dropped, for callers that need only success or the error
// text.
Status slot_status(std::uint8_t slot) {
    auto checked = check_slot(slot);
    if (!checked)
        return err(checked.error());
    return {};
}

Result<I32> FromArg<I32>::read(const ArgValue& a) {
    const json& v = a.v;
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    // Unsigned values must be handled first, because is_number_integer is true for them too. Read
    // as int64, 18446744073709551615 would become -1 and pass the range check below.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(max))
            return err(fmt::format("invalid value: integer `{}`, expected i32", n));
        return I32{static_cast<std::int32_t>(n)};
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < min || n > max)
            return err(fmt::format("invalid value: integer `{}`, expected i32", n));
        return I32{static_cast<std::int32_t>(n)};
    }
    // Reached by fractions as well as by text, null and the rest: 1.0 is a floating-point number
    // in JSON and is not rounded to 1.
    return err("invalid type: " + describe_unexpected(v) + ", expected i32");
}

// Each reading is three bytes, low byte first, at 1 to 3, 4 to 6 and 7 to 9, so a value never
// exceeds 16777215. The fixed-extent span carries the length rule in its type.
RawReadings decode_live_report(std::span<const std::uint8_t, live_report_size> r) {
    const auto u24 = [&](std::size_t o) {
        return static_cast<std::uint32_t>(r[o]) | (static_cast<std::uint32_t>(r[o + 1]) << 8) |
               (static_cast<std::uint32_t>(r[o + 2]) << 16);
    };
    return RawReadings{u24(1), u24(4), u24(7)};
}

// Needs at least 7 bytes, which the caller must have checked.
GamepadAxes decode_input_report(std::span<const std::uint8_t> r) {
    return GamepadAxes{read_u16_le(r, 1), read_u16_le(r, 3), read_u16_le(r, 5)};
}

json live_values_json(const RawReadings& raw, const GamepadAxes& axes) {
    json j = json::object();
    j["raw"] = json::object();
    j["raw"]["ch1"] = raw.ch1;
    j["raw"]["ch2"] = raw.ch2;
    j["raw"]["ch3"] = raw.ch3;
    j["gamepad"] = json::object();
    j["gamepad"]["axis_1"] = axes.axis_1;
    j["gamepad"]["axis_2"] = axes.axis_2;
    j["gamepad"]["axis_3"] = axes.axis_3;
    return j;
}

// Takes bytes 1 to 12, so the report must hold at least 13. The text is 35 characters: 24 hex
// digits and 11 colons.
std::string format_uid(std::span<const std::uint8_t> report) {
    return hex_bytes(report.subspan(1, 12), ":");
}

const char* signing_key_name(std::uint8_t index) {
    switch (index) {
    case 0:
        return "dev";
    case 1:
        return "hvn-1";
    case 2:
        return "hvn-2";
    default:
        return "unknown";
    }
}

json FirmwareInfo::to_json() const {
    json j = json::object();
    j["layout"] = layout;
    j["major"] = major;
    j["minor"] = minor;
    j["patch"] = patch;
    j["minAppMajor"] = min_app_major;
    j["minAppMinor"] = min_app_minor;
    j["buildId"] = build_id;
    j["signingKey"] = json_or_null(signing_key);
    return j;
}

Result<FirmwareInfo> decode_firmware_info_report(std::span<const std::uint8_t> buf, std::size_t n) {
    // n is the count of bytes received and buf may be a larger read buffer, so both are checked:
    // one for real data, the other for memory that can be read.
    if (n < firmware_info_report_min || buf.size() < firmware_info_report_min ||
        buf[0] != report_id::firmware_info || buf[1] == 0)
        return err(firmware_info_unsupported);
    FirmwareInfo info;
    info.layout = buf[1];
    info.major = buf[2];
    info.minor = buf[3];
    info.patch = buf[4];
    info.min_app_major = buf[5];
    info.min_app_minor = buf[6];
    // The build id fills bytes 8 to 15 and needs no closing zero when it uses all eight.
    std::size_t end = 8;
    while (end < 16 && buf[end] != 0)
        ++end;
    info.build_id = utf8_lossy(buf.subspan(8, end - 8));
    // Layout 1 leaves signing_key unset. For other layouts the index is the high half of byte 7:
    // 0x10 gives 1, "hvn-1".
    if (info.layout != 1)
        info.signing_key = signing_key_name(static_cast<std::uint8_t>(buf[7] >> 4));
    return info;
}

json ReadingReference::to_json() const {
    json j = json::object();
    j["offsets"] = json::array({offsets[0], offsets[1], offsets[2]});
    j["state"] = state;
    return j;
}

// Has three outcomes: an error if the report is not usable, an empty optional if it is valid but
// carries no reference, and otherwise the reference itself.
Result<std::optional<ReadingReference>> decode_diagnostics_report(std::span<const std::uint8_t> buf,
                                                                  std::size_t n) {
    if (n < diagnostics_report_min || buf.size() < diagnostics_reference_min ||
        buf[0] != report_id::input_diagnostics || buf[1] == 0)
        return err(diagnostics_unsupported);
    // A layout below 4 or a shorter report is not an error; the caller learns that there is no
    // reference.
    if (buf[1] < 4 || n < diagnostics_reference_min)
        return std::optional<ReadingReference>{};
    ReadingReference ref;
    // The three signed offsets start at bytes 228, 232 and 236, just before the state byte at 240.
    for (std::size_t i = 0; i < 3; ++i)
        ref.offsets[i] = read_i32_le(buf, 228 + 4 * i);
    ref.state = buf[240];
    return std::optional<ReadingReference>(ref);
}

// The value goes into bytes 1 to 4, low byte first: 0x123456 is sent as 56 34 12 00.
Result<std::vector<std::uint8_t>> encode_brake_zero_report(std::uint32_t zero_raw) {
    if (zero_raw > adc_max)
        return err(fmt::format("Brake zero {} is not a 24-bit ADC value", zero_raw));
    std::vector<std::uint8_t> report(brake_zero_report_size, 0);
    report[0] = report_id::brake_zero;
    write_u32_le(report, 1, zero_raw);
    return report;
}

Result<std::uint32_t> decode_brake_zero_report(std::span<const std::uint8_t> buf, std::size_t n) {
    if (n < brake_zero_report_size || buf.size() < brake_zero_report_size ||
        buf[0] != report_id::brake_zero)
        return err(brake_zero_unsupported);
    return read_u32_le(buf, 1);
}

json BrakeLinearization::to_json() const {
    json j = json::object();
    j["enabled"] = enabled;
    j["startCounts"] = start_counts;
    j["stepCounts"] = step_counts;
    j["tableId"] = table_id;
    j["footCenti"] = foot_centi;
    return j;
}

// Stops at the first field that cannot be read and returns its error. Only types are checked here;
// the rules for points and steps are applied by encode_brake_linearization_report.
Result<BrakeLinearization> BrakeLinearization::from_fields(RecordReader& r) {
    BrakeLinearization t;
    auto enabled = r.field<bool>("enabled");
    if (!enabled)
        return err(enabled.error());
    auto start = r.field<I32>("startCounts");
    if (!start)
        return err(start.error());
    auto step = r.field<std::uint32_t>("stepCounts");
    if (!step)
        return err(step.error());
    auto table = r.field<std::uint32_t>("tableId");
    if (!table)
        return err(table.error());
    auto points = r.field<std::vector<std::uint16_t>>("footCenti");
    if (!points)
        return err(points.error());
    return BrakeLinearization{*enabled, start->value, *step, *table, std::move(*points)};
}

Result<std::vector<std::uint8_t>> encode_brake_linearization_report(const BrakeLinearization& t) {
    const std::size_t count = t.foot_centi.size();
    // Checked even for a disabled table, because its points are still written below and must fit
    // the report.
    if (count > linearization_max_points)
        return err(fmt::format("At most {} points, got {}", linearization_max_points, count));
    // A disabled table skips these rules, so it may have no points or a zero step.
    if (t.enabled) {
        constexpr std::int32_t bound = static_cast<std::int32_t>(adc_max);
        bool ok = count >= 2 && t.start_counts >= -bound && t.start_counts <= bound &&
                  t.step_counts >= 1 && t.step_counts <= adc_max;
        // Equal neighbours are allowed: 0, 100, 100 passes, while 0, 100, 90 fails at i = 2.
        for (std::size_t i = 1; ok && i < count; ++i)
            ok = t.foot_centi[i] >= t.foot_centi[i - 1];
        if (!ok)
            return err("Invalid brake linearization: needs 2-65 non-decreasing points and a step");
    }
    std::vector<std::uint8_t> report(linearization_report_size, 0);
    report[0] = report_id::brake_linearization;
    report[1] = t.enabled ? 1 : 0;
    report[2] = static_cast<std::uint8_t>(count);
    write_u32_le(report, 5, static_cast<std::uint32_t>(t.start_counts));
    write_u32_le(report, 9, t.step_counts);
    write_u32_le(report, 13, t.table_id);
    for (std::size_t i = 0; i < count; ++i)
        write_u16_le(report, 17 + 2 * i, t.foot_centi[i]);
    return report;
}

BrakeLinearization decode_brake_linearization_report(std::span<const std::uint8_t> r) {
    BrakeLinearization t;
    t.enabled = r[1] != 0;
    // The count comes from the pedal and can be as high as 255, so it is capped to keep the reads
    // within the table. With 65 points the last byte read is 17 + 2 * 64 + 1 = 146.
    const std::size_t count = std::min<std::size_t>(r[2], linearization_max_points);
    t.start_counts = read_i32_le(r, 5);
    t.step_counts = read_u32_le(r, 9);
    t.table_id = read_u32_le(r, 13);
    for (std::size_t i = 0; i < count; ++i)
        t.foot_centi.push_back(read_u16_le(r, 17 + 2 * i));
    return t;
}

json InputResponse::to_json() const {
    json j = json::object();
    j["preset"] = preset;
    j["filterOrder"] = filter_order;
    j["filterFs"] = filter_fs;
    j["average"] = json::array({average[0], average[1], average[2]});
    return j;
}

std::string InputResponse::describe() const {
    return fmt::format("preset {}, sinc{} FS {}, average [{}, {}, {}]", preset, filter_order,
                       filter_fs, average[0], average[1], average[2]);
}

Result<InputResponse> InputResponse::from_fields(RecordReader& r) {
    auto preset = r.field<std::uint8_t>("preset");
    if (!preset)
        return err(preset.error());
    auto order = r.field<std::uint8_t>("filterOrder");
    if (!order)
        return err(order.error());
    auto fs = r.field<std::uint16_t>("filterFs");
    if (!fs)
        return err(fs.error());
    auto average = r.field<std::vector<std::uint8_t>>("average");
    if (!average)
        return err(average.error());
    // Must come before the indexing below, since the list from the caller can have any length.
    if (average->size() != 3)
        return err(
            fmt::format("invalid length {}, expected an array of length 3", average->size()));
    return InputResponse{*preset, *order, *fs, {(*average)[0], (*average)[1], (*average)[2]}};
}

Result<std::vector<std::uint8_t>> encode_input_response_report(const InputResponse& r) {
    // Presets 0 to 2 are sent without checking the filter and average fields. Of the rest only 255
    // is accepted, and its fields must be in range.
    const bool builtin = r.preset <= 2;
    if (!builtin) {
        // The product of FS and order has to be 4 to 100: order 3 with FS 33 gives 99 and passes,
        // FS 34 gives 102 and is refused.
        const std::uint32_t product = static_cast<std::uint32_t>(r.filter_fs) * r.filter_order;
        bool ok = r.preset == 255 && (r.filter_order == 3 || r.filter_order == 4) && product >= 4 &&
                  product <= 100;
        for (std::uint8_t a : r.average)
            ok = ok && a >= 1 && a <= 16;
        if (!ok)
            return err("Invalid input response: " + r.describe());
    }
    std::vector<std::uint8_t> report(input_response_report_size, 0);
    report[0] = report_id::input_response;
    // Must not be zero: decode_input_response_report refuses a report with 0 in this byte.
    report[1] = 1;
    report[2] = r.preset;
    report[3] = r.filter_order;
    write_u16_le(report, 4, r.filter_fs);
    report[6] = r.average[0];
    report[7] = r.average[1];
    report[8] = r.average[2];
    return report;
}

Result<InputResponse> decode_input_response_report(std::span<const std::uint8_t> buf,
                                                   std::size_t n) {
    if (n < input_response_report_size || buf.size() < input_response_report_size ||
        buf[0] != report_id::input_response || buf[1] == 0)
        return err(input_response_unsupported);
    return InputResponse{buf[2], buf[3], read_u16_le(buf, 4), {buf[6], buf[7], buf[8]}};
}

// Builds two bytes, the id and the slot, with no range check; callers have to check the slot, as
// the rules differ between calibration and curve.
std::vector<std::uint8_t> encode_selector_report(std::uint8_t id, std::uint8_t slot) {
    return {id, slot};
}

} // namespace hvn
