#pragma once
// The pedal commands of the page: finding and opening the pedal, its live readings, identity,
// calibrations, curves, brake settings and input response, and the licence notices.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/command.hpp"
#include "shell/usb_ids.hpp"

namespace hvn {

inline constexpr const char* hid_service_log_target = "hvn_configurator_lib::hid_service";
inline constexpr const char* notices_resource = "licenses/THIRD-PARTY-NOTICES.txt";

void register_hid_service_commands(CommandTable& table);

} // namespace hvn
