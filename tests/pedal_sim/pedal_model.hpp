#pragma once
// The simulated pedal's feature reports: what it answers to each report id, what it takes from a
// write, and the gamepad axes it sends, which follow the raw readings through the active
// calibration and curve.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvn::pedal_sim {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct Raw {
    std::uint32_t ch1 = 0;
    std::uint32_t ch2 = 0;
    std::uint32_t ch3 = 0;
};

class PedalModel {
public:
    // The pedal in its default state, shaped by a scenario's firmware profile, reports, absent
    // reports and live readings (see pedal_sim_control.hpp).
    explicit PedalModel(const nlohmann::json& config = nlohmann::json::object());

    // The answer to a read of report `id`; none when the pedal stalls the request.
    std::optional<Bytes> get(std::uint8_t id, Clock::time_point now) const;
    // Takes a written report; false when the pedal stalls it (unknown, read-only, wrong length or
    // out-of-range selector).
    bool set(const std::uint8_t* data, std::size_t length);

    Raw raw(Clock::time_point now) const;
    std::array<std::uint16_t, 3> axes(Clock::time_point now) const;

    // The stored bytes of a report (empty when the pedal does not have it).
    Bytes stored(std::uint8_t id) const;
    void store(std::uint8_t id, Bytes bytes);

private:
    std::map<std::uint8_t, Bytes> reports_;
    std::optional<Raw> fixed_raw_;
    Clock::time_point start_;
};

// Lengths of the reports that the pedal takes in a write.
std::optional<std::size_t> writable_length(std::uint8_t id);

// Text like "07 02 0a" or "07020a" to bytes; throws on anything else.
Bytes parse_hex(const std::string& text);
// A report id given as a number or as text like "0x21".
std::uint8_t parse_report_id(const nlohmann::json& v);

} // namespace hvn::pedal_sim
