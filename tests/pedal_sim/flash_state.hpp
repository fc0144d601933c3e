#pragma once
// The pedal across a firmware update: the fake dfu-util and the simulator share a state file
// (named by HVN_PEDAL_FLASH_STATE). While the tool runs the pedal is away; when it has written an
// image the pedal comes back reporting that image's version and build.
#include "sim_state.hpp"

namespace hvn::pedal_sim {

// Applies a change of the state file to the simulated pedal; the caller holds the mutex. A file
// that is missing, unchanged or unreadable changes nothing.
void apply_flash_state_locked(Sim& s);

} // namespace hvn::pedal_sim
