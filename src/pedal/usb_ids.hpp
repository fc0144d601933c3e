#pragma once
// The pedal's USB identity: one vendor, one product id in normal use and one in update mode.
#include <cstdint>

namespace hvn {

inline constexpr std::uint16_t pedal_vendor_id = 0x0483;
inline constexpr std::uint16_t pedal_product_id = 0xA575;
inline constexpr std::uint16_t pedal_update_product_id = 0xFFFF;

} // namespace hvn
