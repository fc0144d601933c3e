#pragma once
// The calibration of a profile slot: an offset (the reading of 0 %) and a scale (the span from 0 %
// to 100 %) for each of the three channels, in feature reports 0x21 to 0x2A; 0x20 selects the
// active one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pedal/protocol.hpp"

namespace hvn {

struct CalibrationConfig {
    std::uint8_t report_id = 0; // read: the id that came back; written: never used
    std::int32_t ch1_offset = 0;
    std::int32_t ch2_offset = 0;
    std::int32_t ch3_offset = 0;
    std::int32_t ch1_scale = 0;
    std::int32_t ch2_scale = 0;
    std::int32_t ch3_scale = 0;
    json to_json() const;
    static constexpr const char* record_name = "CalibrationConfig";
    static constexpr std::size_t field_count = 7;
    static Result<CalibrationConfig> from_fields(RecordReader& r);
};

inline constexpr std::size_t calibration_report_size = 25;

inline constexpr std::uint8_t calibration_report_id(std::uint8_t slot) {
    return static_cast<std::uint8_t>(report_id::active_calibration + slot);
}

// Tests the scales (ch1, ch2, ch3) and builds the 25-byte report of `slot`.
Result<std::vector<std::uint8_t>> encode_calibration_report(std::uint8_t slot,
                                                            const CalibrationConfig& config);
// `n` is the count the read gave.
Result<CalibrationConfig> decode_calibration_report(std::span<const std::uint8_t> buffer,
                                                    std::size_t n);

} // namespace hvn
