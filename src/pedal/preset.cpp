/*
 * Turns the commands for preset names and for the active calibration and curve into HID reports.
 * Each command function reads its arguments and returns a closure built from two lambdas, one that
 * talks to the device and one that checks the slot number, so unreadable arguments fail before a
 * closure exists. The name helpers convert between text and the fixed-size name report, and the
 * registration ties the functions to their command names.
 */
#include "pedal/preset.hpp"

#include <fmt/format.h>

#include "pedal/device.hpp"
#include "pedal/protocol.hpp"
#include "shell/log.hpp"
#include "shell/text.hpp"

namespace hvn {

// Starts at 15 bytes, or at the full length if shorter, and steps back while the first byte left
// out is a UTF-8 continuation byte (10xxxxxx). With 14 ASCII letters and a two-byte character, k
// starts at 15, name[15] is a continuation byte, and the cut moves to 14. A name that fits has k
// == length, so name[k] is not read. The result views the caller's memory.
std::string_view cut_preset_name(std::string_view name) {
    const std::size_t length = name.size();
    std::size_t k = std::min(length, preset_name_max_bytes);
    while (k > 0 && k < length && (static_cast<unsigned char>(name[k]) & 0xC0) == 0x80)
        --k;
    return name.substr(0, k);
}

std::vector<std::uint8_t> encode_preset_name_report(std::uint8_t slot, std::string_view name) {
    // The zero fill ends the text: the name takes at most bytes 1 to 15, so byte 16 stays zero and
    // decode_preset_name stops there at the latest.
    std::vector<std::uint8_t> report(preset_name_report_size, 0);
    report[0] = preset_name_report_id(slot);
    const std::string_view cut = cut_preset_name(name);
    for (std::size_t i = 0; i < cut.size(); ++i)
        report[1 + i] = static_cast<std::uint8_t>(cut[i]);
    return report;
}

// Needs at least 17 bytes of buffer, since the scan is bounded by the report size alone. A zero in
// byte 1 gives an empty name.
std::string decode_preset_name(std::span<const std::uint8_t> buffer) {
    std::size_t end = 1;
    while (end < preset_name_report_size && buffer[end] != 0)
        ++end;
    return trim_unicode_white_space(utf8_lossy(buffer.subspan(1, end - 1)));
}

namespace {

// Slot 0 is refused because the report id is 0x30 plus the slot and the name reports start at
// 0x31.
Status check_preset_id(std::uint8_t slot) {
    if (slot >= 1 && slot <= slot_count)
        return {};
    return err("Invalid presetID");
}

struct SlotIdArgs {
    std::uint8_t slot_id = 0;
    static constexpr auto fields() { return std::tuple{arg_field("slotId", &SlotIdArgs::slot_id)}; }
};

struct PresetNameArgs {
    std::uint8_t slot_id = 0;
    std::string name;
    static constexpr auto fields() {
        return std::tuple{arg_field("slotId", &PresetNameArgs::slot_id),
                          arg_field("name", &PresetNameArgs::name)};
    }
};

Result<PedalClosure, json> set_active_calibration(App& app, const Call& call) {
    auto args = read_args<SlotIdArgs>(call);
    if (!args)
        return err(json(args.error()));
    // Copied out because the returned closure outlives args.
    const std::uint8_t s = args->slot_id;
    return device_closure(
        app,
        [s](hid::Device& device) -> PedalOutcome {
            HVN_LOG_INFO(preset_log_target,
                         "Commanding hardware to switch to Calibration Preset {}", s);
            const auto report = encode_selector_report(report_id::active_calibration, s);
            if (auto sent = send_write_report(device, report, preset_log_target,
                                              "Failed to set active calibration");
                !sent)
                return err(sent.error());
            return json(fmt::format("Active calibration changed to profile {}", s));
        },
        [s] { return slot_status(s); });
}

Result<PedalClosure, json> set_active_preset(App& app, const Call& call) {
    auto args = read_args<SlotIdArgs>(call);
    if (!args)
        return err(json(args.error()));
    const std::uint8_t s = args->slot_id;
    return device_closure(
        app,
        [s](hid::Device& device) -> PedalOutcome {
            HVN_LOG_INFO(preset_log_target, "Commanding hardware to switch to Curve Preset {}", s);
            const auto report = encode_selector_report(report_id::active_curve, s);
            if (auto sent = send_write_report(device, report, preset_log_target,
                                              "Failed to set the active profile");
                !sent)
                return err(sent.error());
            return json(fmt::format("Hardware switched to profile {}", s));
        },
        [s]() -> Status {
            // Slot 0 passes here, unlike in the calibration switch, so only the upper end is
            // checked.
            if (s > slot_count)
                return err(fmt::format("Invalid curve slot {} (expected 0-{})", s, slot_count));
            return {};
        });
}

Result<PedalClosure, json> read_preset_name(App& app, const Call& call) {
    auto args = read_args<SlotIdArgs>(call);
    if (!args)
        return err(json(args.error()));
    const std::uint8_t s = args->slot_id;
    return device_closure(
        app,
        [s](hid::Device& device) -> PedalOutcome {
            auto read = read_feature_report(device, preset_name_report_id(s));
            if (!read)
                return err(fmt::format("HID read error: {}", read.error()));
            return json(decode_preset_name(read->buffer));
        },
        [s] { return check_preset_id(s); });
}

Result<PedalClosure, json> write_preset_name(App& app, const Call& call) {
    auto args = read_args<PresetNameArgs>(call);
    if (!args)
        return err(json(args.error()));
    const std::uint8_t s = args->slot_id;
    return device_closure(
        app,
        [s, name = std::move(args->name)](hid::Device& device) -> PedalOutcome {
            HVN_LOG_INFO(preset_log_target, "Writing new preset name '{}' to preset{}", name, s);
            const auto report = encode_preset_name_report(s, name);
            if (auto sent = send_write_report(device, report, preset_log_target,
                                              "Failed to save the profile name");
                !sent)
                return err(sent.error());
            return json(fmt::format("Saved name to profile {}", s));
        },
        [s] { return check_preset_id(s); });
}

} // namespace

// The struct given to arg_specs has to be the one the function passes to read_args, or the
// declared arguments and those read would differ.
void register_preset_commands(CommandTable& table) {
    table.add({"set_active_calibration", Form::task, pedal_command(set_active_calibration),
               arg_specs<SlotIdArgs>()});
    table.add({"set_active_preset", Form::task, pedal_command(set_active_preset),
               arg_specs<SlotIdArgs>()});
    table.add(
        {"read_preset_name", Form::task, pedal_command(read_preset_name), arg_specs<SlotIdArgs>()});
    table.add({"write_preset_name", Form::task, pedal_command(write_preset_name),
               arg_specs<PresetNameArgs>()});
}

} // namespace hvn
