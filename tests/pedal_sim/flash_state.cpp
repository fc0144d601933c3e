#include "flash_state.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace hvn::pedal_sim {

namespace {

constexpr std::uint8_t firmware_info_id = 0x07;
constexpr std::size_t firmware_record_size = 16;
constexpr std::size_t layout_byte = 1;
constexpr std::size_t key_byte = 7;

} // namespace

void apply_flash_state_locked(Sim& s) {
    const char* path = std::getenv("HVN_PEDAL_FLASH_STATE");
    if (path == nullptr || *path == '\0')
        return;
    std::ifstream in(path);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    // A state is applied once, so that other scripted changes (an unplug of a scenario) are not
    // undone by an old file; a reset forgets what was applied, as it forgets the pedal it changed.
    if (text.str() == s.flash_state_applied)
        return;
    const auto state = nlohmann::json::parse(text.str(), nullptr, false);
    if (!state.is_object())
        return; // half written: the next call reads it whole
    s.flash_state_applied = text.str();
    const std::string phase = state.value("phase", std::string());
    for (auto& d : s.devices) {
        if (!d.pedal || d.pid != 0xA575)
            continue;
        if (phase == "away") {
            d.disconnected = true;
        } else if (phase == "back") {
            d.disconnected = false;
            if (auto it = state.find("report"); it != state.end() && it->is_string()) {
                Bytes record = parse_hex(it->get<std::string>());
                const Bytes before = d.model.stored(firmware_info_id);
                if (record.size() == firmware_record_size && record[0] == firmware_info_id) {
                    // Flashing changes the version and build, never the report's layout nor
                    // the key the pedal's boot loader has.
                    if (before.size() > key_byte) {
                        record[layout_byte] = before[layout_byte];
                        record[key_byte] = before[key_byte];
                    }
                    d.model.store(firmware_info_id, std::move(record));
                }
            }
        }
        break; // the first pedal is the one updated
    }
}

} // namespace hvn::pedal_sim
