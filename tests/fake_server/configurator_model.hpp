#pragma once
// The fake configurator server's built-in answers: a small but complete description of the three
// pedals, sweeps that rise with travel from the pedal's rest, and brake corrections that follow
// the asked build. They answer as a real server may: optional fields are left out (the
// configuration of a correction without spacers has no spacerMm, a solve's summary no
// minMeasuredPreloadN), every answer depends on what was asked, and the rest figures agree with
// each other (a correction's rest foot force is the foot force of its table at its rest load, and
// a brake sweep starts there with the spring at its preload).
#include <string>

#include "shell/json.hpp"

namespace hvn::fake::configurator {

// GET <base>/meta
json description(const std::string& model_version);

// POST <base>/<pedal>/solve, against the pedal's description in `description`.
json solve_answer(const std::string& pedal, const json& described, const json& request);

// POST <base>/brake/correction
json brake_correction(const std::string& model_version, const json& request);

} // namespace hvn::fake::configurator
