#pragma once
// Profiles on the pedal: the name of each of the ten slots (feature reports 0x31 to 0x3A) and the
// commands that switch the active calibration and the active curve.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

namespace hvn {

inline constexpr const char* preset_log_target = "hvn_configurator_lib::preset";
inline constexpr std::size_t preset_name_report_size = 17;
inline constexpr std::size_t preset_name_max_bytes = 15;

inline constexpr std::uint8_t preset_name_report_id(std::uint8_t slot) {
    return static_cast<std::uint8_t>(0x30 + slot);
}

// The first bytes of `name` that fit 15 bytes without splitting a character.
std::string_view cut_preset_name(std::string_view name);
std::vector<std::uint8_t> encode_preset_name_report(std::uint8_t slot, std::string_view name);
// The name field of a received report (a 256-byte read buffer): up to the first zero byte among
// bytes 1 to 16, as text, trimmed of white space.
std::string decode_preset_name(std::span<const std::uint8_t> buffer);

void register_preset_commands(CommandTable& table);

} // namespace hvn
