/*
 * Converts a slot's calibration between its JSON record and the pedal's 25-byte feature report.
 * The report holds the id in byte 0, then three offsets and three scales as little-endian 32-bit
 * values, and the encoder and decoder must agree on that order. Scales are tested on the way out,
 * but a report read from the pedal is decoded as it is.
 */
#include "pedal/calibration.hpp"

#include <fmt/format.h>

namespace hvn {

json CalibrationConfig::to_json() const {
    json j = json::object();
    j["report_id"] = report_id;
    j["ch1_offset"] = ch1_offset;
    j["ch2_offset"] = ch2_offset;
    j["ch3_offset"] = ch3_offset;
    j["ch1_scale"] = ch1_scale;
    j["ch2_scale"] = ch2_scale;
    j["ch3_scale"] = ch3_scale;
    return j;
}

Result<CalibrationConfig> CalibrationConfig::from_fields(RecordReader& r) {
    CalibrationConfig c;
    auto id = r.field<std::uint8_t>("report_id");
    if (!id)
        return err(id.error());
    c.report_id = *id;
    // The two arrays run in parallel: entry i of `names` fills entry i of `fields`, so they must
    // change together. The first field that fails ends the read with its error.
    std::int32_t* const fields[] = {&c.ch1_offset, &c.ch2_offset, &c.ch3_offset,
                                    &c.ch1_scale,  &c.ch2_scale,  &c.ch3_scale};
    static constexpr const char* names[] = {"ch1_offset", "ch2_offset", "ch3_offset",
                                            "ch1_scale",  "ch2_scale",  "ch3_scale"};
    for (std::size_t i = 0; i < 6; ++i) {
        auto v = r.field<I32>(names[i]);
        if (!v)
            return err(v.error());
        *fields[i] = v->value;
    }
    return c;
}

Result<std::vector<std::uint8_t>> encode_calibration_report(std::uint8_t slot,
                                                            const CalibrationConfig& config) {
    // A scale of 0 or below is refused before a report is built, so nothing reaches the pedal.
    const std::int32_t scales[] = {config.ch1_scale, config.ch2_scale, config.ch3_scale};
    for (std::size_t i = 0; i < 3; ++i)
        if (scales[i] <= 0)
            return err(fmt::format("Calibration scale {} for {} must be above 0", scales[i],
                                   channel_names[i]));
    std::vector<std::uint8_t> report(calibration_report_size, 0);
    report[0] = calibration_report_id(slot);
    const std::int32_t values[] = {config.ch1_offset, config.ch2_offset, config.ch3_offset,
                                   config.ch1_scale,  config.ch2_scale,  config.ch3_scale};
    // Value i starts at byte 1 + 4 * i: ch1_offset at 1, ch1_scale at 13, ch3_scale at 21, which
    // ends at byte 24. The cast keeps the bits, so a negative offset survives the trip.
    for (std::size_t i = 0; i < 6; ++i)
        write_u32_le(report, 1 + 4 * i, static_cast<std::uint32_t>(values[i]));
    return report;
}

Result<CalibrationConfig> decode_calibration_report(std::span<const std::uint8_t> buf,
                                                    std::size_t n) {
    // Both lengths count: `n` is what the read delivered, and the buffer itself must hold the 25
    // bytes read below.
    if (n < calibration_report_size || buf.size() < calibration_report_size)
        return err(fmt::format("Expected at least 25 bytes, got {}", n));
    CalibrationConfig c;
    c.report_id = buf[0];
    c.ch1_offset = read_i32_le(buf, 1);
    c.ch2_offset = read_i32_le(buf, 5);
    c.ch3_offset = read_i32_le(buf, 9);
    c.ch1_scale = read_i32_le(buf, 13);
    c.ch2_scale = read_i32_le(buf, 17);
    c.ch3_scale = read_i32_le(buf, 21);
    return c;
}

} // namespace hvn
