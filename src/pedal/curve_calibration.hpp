#pragma once
// The response curves of a profile slot: 17 points per channel in feature reports 0x11 to 0x1A;
// 0x10 selects the active one (0: the pedal's linear curve).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pedal/protocol.hpp"

namespace hvn {

inline constexpr std::size_t curve_points = 17;
inline constexpr std::size_t curve_report_size = 104;

struct CurveConfig {
    std::uint8_t report_id = 0; // the id that came back with the data
    std::vector<std::uint16_t> accelerator;
    std::vector<std::uint16_t> brake;
    std::vector<std::uint16_t> clutch;
    json to_json() const;
};

inline constexpr std::uint8_t curve_report_id(std::uint8_t slot) {
    return static_cast<std::uint8_t>(report_id::active_curve + slot);
}

// Tests that each channel holds 17 points and builds the 104-byte report of `slot`.
Result<std::vector<std::uint8_t>> encode_curve_report(std::uint8_t slot,
                                                      const std::vector<std::uint16_t>& accelerator,
                                                      const std::vector<std::uint16_t>& brake,
                                                      const std::vector<std::uint16_t>& clutch);
// `n` is the count the read gave.
Result<CurveConfig> decode_curve_report(std::span<const std::uint8_t> buffer, std::size_t n);

} // namespace hvn
