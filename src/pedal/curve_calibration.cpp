/*
 * Converts a slot's three response curves between vectors of points and the 104-byte feature
 * report. Each channel fills its own block of 17 little-endian 16-bit points, at offsets that the
 * encoder and decoder share. Both refuse a wrong length before they touch a block.
 */
#include "pedal/curve_calibration.hpp"

#include <fmt/format.h>

namespace hvn {

namespace {
// Each block takes 17 * 2 = 34 bytes, so the blocks start at 2, 36 and 70 and the last one ends at
// 104, the report size. Changing the point count means changing these offsets too.
constexpr std::size_t accelerator_offset = 2;
constexpr std::size_t brake_offset = 36;
constexpr std::size_t clutch_offset = 70;
} // namespace

json CurveConfig::to_json() const {
    json j = json::object();
    j["report_id"] = report_id;
    j["accelerator"] = accelerator;
    j["brake"] = brake;
    j["clutch"] = clutch;
    return j;
}

Result<std::vector<std::uint8_t>> encode_curve_report(std::uint8_t slot,
                                                      const std::vector<std::uint16_t>& accelerator,
                                                      const std::vector<std::uint16_t>& brake,
                                                      const std::vector<std::uint16_t>& clutch) {
    // This test must precede the loop, which indexes all three vectors up to `curve_points`
    // without a check of its own.
    if (accelerator.size() != curve_points || brake.size() != curve_points ||
        clutch.size() != curve_points)
        return err(fmt::format("Invalid curve length. All channels must have exactly {} points",
                               curve_points));
    // The report starts zeroed, and byte 1, between the id and the first block, stays 0.
    std::vector<std::uint8_t> report(curve_report_size, 0);
    report[0] = curve_report_id(slot);
    for (std::size_t i = 0; i < curve_points; ++i) {
        write_u16_le(report, accelerator_offset + 2 * i, accelerator[i]);
        write_u16_le(report, brake_offset + 2 * i, brake[i]);
        write_u16_le(report, clutch_offset + 2 * i, clutch[i]);
    }
    return report;
}

Result<CurveConfig> decode_curve_report(std::span<const std::uint8_t> buf, std::size_t n) {
    if (n < curve_report_size || buf.size() < curve_report_size)
        return err(fmt::format("Incomplete read: {} bytes", n));
    CurveConfig c;
    c.report_id = buf[0];
    for (std::size_t i = 0; i < curve_points; ++i) {
        c.accelerator.push_back(read_u16_le(buf, accelerator_offset + 2 * i));
        c.brake.push_back(read_u16_le(buf, brake_offset + 2 * i));
        c.clutch.push_back(read_u16_le(buf, clutch_offset + 2 * i));
    }
    return c;
}

} // namespace hvn
