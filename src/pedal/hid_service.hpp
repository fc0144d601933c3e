#pragma once
// The pedal commands of the page: finding and opening the pedal, its live readings, identity,
// calibrations, curves, brake settings and input response, and the licence notices.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pedal/usb_ids.hpp"
#include "shell/command.hpp"

namespace hvn {

inline constexpr const char* hid_service_log_target = "hvn_configurator_lib::hid_service";
// At most this many queued input reports are read (the newest answered) by one live reading.
inline constexpr std::size_t max_live_drain_reads = 32;
inline constexpr const char* notices_resource = "licenses/THIRD-PARTY-NOTICES.txt";

void register_hid_service_commands(CommandTable& table);

} // namespace hvn
