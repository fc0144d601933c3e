/*
 * Implements the page's pedal commands: finding and opening the pedal, live readings, identity,
 * calibrations, curves and the brake and input settings, plus opening the licence notices. A pedal
 * command reads its arguments into a record and returns a closure for the blocking pool.
 * `connect_device` fills the device slot in `ConnectionState`; the exchanges built with
 * `device_closure` use that slot under its lock and fail while it is empty. Writes encode a
 * report, send it with resends and answer with a short text. `register_hid_service_commands` ties
 * the names, bodies and argument lists together.
 */
#include "pedal/hid_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "pedal/calibration.hpp"
#include "pedal/curve_calibration.hpp"
#include "pedal/device.hpp"
#include "pedal/protocol.hpp"
#include "shell/log.hpp"
#include "shell/text.hpp"

namespace hvn {

namespace {

constexpr const char* target = hid_service_log_target;

// Logs a failed write's answer at error level, as the line itself.
PedalOutcome write_failed(std::string text) {
    // The text goes in as an argument, not as the format string, so braces inside an error message
    // are not read as placeholders.
    HVN_LOG_ERROR(target, "{}", text);
    return err(std::move(text));
}

// --- the argument records of the pedal's commands

struct ConnectArgs {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    // `fields` pairs each JSON argument name with the member it fills. The same record serves
    // `read_args` in the command body and `arg_specs` at registration, so the declared arguments
    // and the ones read can't drift apart.
    static constexpr auto fields() {
        return std::tuple{arg_field("vid", &ConnectArgs::vid), arg_field("pid", &ConnectArgs::pid)};
    }
};

struct SlotArgs {
    std::uint8_t slot = 0;
    static constexpr auto fields() { return std::tuple{arg_field("slot", &SlotArgs::slot)}; }
};

struct WriteCalibrationArgs {
    std::uint8_t slot = 0;
    CalibrationConfig config{};
    static constexpr auto fields() {
        return std::tuple{arg_field("slot", &WriteCalibrationArgs::slot),
                          arg_field("config", &WriteCalibrationArgs::config)};
    }
};

struct WriteCurveArgs {
    std::uint8_t slot = 0;
    std::vector<std::uint16_t> accelerator;
    std::vector<std::uint16_t> brake;
    std::vector<std::uint16_t> clutch;
    static constexpr auto fields() {
        return std::tuple{arg_field("slot", &WriteCurveArgs::slot),
                          arg_field("accelerator", &WriteCurveArgs::accelerator),
                          arg_field("brake", &WriteCurveArgs::brake),
                          arg_field("clutch", &WriteCurveArgs::clutch)};
    }
};

struct BrakeZeroArgs {
    std::uint32_t zero_raw = 0;
    static constexpr auto fields() {
        // The JSON name differs from the member here: the page sends "zeroRaw".
        return std::tuple{arg_field("zeroRaw", &BrakeZeroArgs::zero_raw)};
    }
};

struct BrakeLinearizationArgs {
    BrakeLinearization linearization{};
    static constexpr auto fields() {
        return std::tuple{arg_field("linearization", &BrakeLinearizationArgs::linearization)};
    }
};

struct InputResponseArgs {
    InputResponse response{};
    static constexpr auto fields() {
        return std::tuple{arg_field("response", &InputResponseArgs::response)};
    }
};

// --- finding and opening the pedal

Result<PedalClosure, json> scan_for_devices(App&, const Call&) {
    // The scan takes no device lock and needs no open pedal, so it can run before
    // `connect_device`.
    return PedalClosure([]() -> PedalOutcome {
        auto listed = hid::enumerate(0, 0);
        if (!listed)
            return err(fmt::format("Failed to init HID: {}", listed.error()));
        json out = json::array();
        for (const auto& d : *listed) {
            // The listing was not narrowed by vendor, so other makers' devices are dropped here.
            // Products are not filtered: a pedal in update mode would be listed if the HID layer
            // reports it. No match gives an empty array, not an error.
            if (d.vendor_id != pedal_vendor_id)
                continue;
            json entry = json::object();
            entry["vid"] = d.vendor_id;
            entry["pid"] = d.product_id;
            // Strings the device doesn't supply get a stand-by text, so these keys are present in
            // each entry and hold a string.
            entry["manufacturer"] = d.manufacturer.value_or("Unknown");
            entry["product"] = d.product.value_or("Unknown");
            entry["serial_number"] = d.serial_number.value_or("");
            out.push_back(std::move(entry));
        }
        return out;
    });
}

Result<PedalClosure, json> connect_device(App& app, const Call& call) {
    auto args = read_args<ConnectArgs>(call);
    if (!args)
        return err(json(args.error()));
    // Answered at once, before queueing; asked again under the lock's wait, since a flash may
    // have begun meanwhile.
    if (auto state = app.state<ConnectionState>(); state && state->firmware_update_running.load())
        return err(json("A firmware update is running"));
    return PedalClosure([&app, vid = args->vid, pid = args->pid]() -> PedalOutcome {
        auto state = app.state<ConnectionState>();
        if (!state)
            return err(std::string("The pedal link is not set up"));
        if (state->firmware_update_running.load())
            return err(std::string("A firmware update is running"));
        // This closure locks the device by hand because `device_closure` would refuse the empty
        // slot that connecting is meant to fill.
        auto guard = state->open_device.lock();
        if (!guard)
            return err(std::string("Failed to lock mutex"));
        std::optional<hid::Device>& slot = **guard;
        // The old device is closed before the new one is opened. If a later step fails, the slot
        // stays empty, and the next exchange answers that no device is connected instead of using
        // the old one.
        slot.reset();
        HVN_LOG_INFO(target, "Initializing HID API to connect to VID: 0x{:04X}, PID: 0x{:04X}", vid,
                     pid);
        // Only the failure of this listing matters, and its entries are not used; it gives a HID
        // layer that won't start an error text of its own, apart from a pedal that won't open.
        if (auto listed = hid::enumerate(0, 0); !listed)
            return write_failed(fmt::format("HID init failed: {}", listed.error()));
        auto device = hid::Device::open(vid, pid);
        if (!device) {
            HVN_LOG_ERROR(target, "Could not open USB device: {}", device.error());
            return err(fmt::format("Could not open device: {}", device.error()));
        }
        // The slot is filled last, once the open has succeeded, and the lock is still held, so no
        // other command sees a half-made connection.
        slot.emplace(std::move(*device));
        HVN_LOG_INFO(target, "Successfully locked and opened USB device.");
        return json("Connected successfully");
    });
}

// --- readings and identity

Result<PedalClosure, json> read_live_values(App& app, const Call&) {
    // An answer joins two sources: the raw readings from the live feature report and the values
    // from an input report. Both are taken under one hold of the device lock.
    return device_closure(
        app,
        [](hid::Device& device) -> PedalOutcome {
            std::array<std::uint8_t, live_report_size> feature{};
            feature[0] = report_id::live;
            // A failed feature read ends the command before the input queue is touched.
            if (auto n = device.get_feature_report(feature); !n)
                return err(fmt::format("Read failed: {}", n.error()));
            const RawReadings raw = decode_live_report(feature);

            // Only the newest queued input report counts; the older ones are read and dropped.
            // A pedal may report faster than a read returns: the drain stops after a fixed
            // number of reads so the lock is not held forever.
            std::array<std::uint8_t, input_report_max> incoming{};
            std::array<std::uint8_t, input_report_max> newest{};
            std::size_t newest_count = 0;
            for (std::size_t reads = 0; reads < max_live_drain_reads; ++reads) {
                // A timeout of 0 takes what is already queued without waiting. An empty queue or a
                // read error ends the drain, and a report gathered before that still counts.
                auto n = device.read_timeout(incoming, 0);
                if (!n || *n == 0)
                    break;
                newest_count = std::min(*n, incoming.size());
                // Each report is copied out of `incoming`, so the read that finds the queue empty
                // can't disturb the newest one. With three reports queued, the third is left in
                // `newest`.
                std::copy_n(incoming.begin(), newest_count, newest.begin());
            }
            if (newest_count == 0) {
                // Nothing was queued, so this waits once, with a short timeout of 4, for the next
                // report. It reads straight into `newest`, as there is nothing older to keep.
                auto n = device.read_timeout(newest, 4);
                if (!n || *n == 0)
                    return err(std::string("No data received"));
                newest_count = std::min(*n, newest.size());
            }
            // The length is tested before decoding because `decode_input_report` gets the whole
            // array and not the count.
            if (newest_count < input_report_min)
                return err(fmt::format("Report too short: {} bytes", newest_count));
            return live_values_json(raw, decode_input_report(newest));
        },
        {}, live_frame);
}

Result<PedalClosure, json> read_device_uid(App& app, const Call&) {
    return device_closure(app, [](hid::Device& device) -> PedalOutcome {
        auto read = read_feature_report(device, report_id::uid);
        if (!read)
            return err(fmt::format("Failed to read UID feature report: {}", read.error()));
        // The array handed to `format_uid` has a fixed size whatever arrived, so a short answer
        // must be caught here or zeroes would pass as part of the UID.
        if (read->count < uid_report_min)
            return err(fmt::format("Incomplete read: {} bytes", read->count));
        return json(format_uid(read->buffer));
    });
}

Result<PedalClosure, json> read_firmware_info(App& app, const Call&) {
    return device_closure(app, [](hid::Device& device) -> PedalOutcome {
        auto info = read_firmware_info_report(device);
        // One failed read is not taken as proof that the report is missing: it is asked for a
        // second time, and the second result stands.
        if (!info)
            info = read_firmware_info_report(device);
        // Two failures are not an error for the page. It gets null, which stands for firmware
        // without this report, so a caller must handle null apart from a record.
        if (!info) {
            HVN_LOG_INFO(target, "{}: treating it as firmware 1.0.0", info.error());
            return json(nullptr);
        }
        HVN_LOG_INFO(target,
                     "Pedal firmware {}.{}.{} (build {}, layout {}), needs configurator {}.{}",
                     info->major, info->minor, info->patch, info->build_id, info->layout,
                     info->min_app_major, info->min_app_minor);
        return info->to_json();
    });
}

Result<PedalClosure, json> read_reading_reference(App& app, const Call&) {
    return device_closure(app, [](hid::Device& device) -> PedalOutcome {
        auto reference = read_reading_reference_report(device);
        if (!reference)
            return err(reference.error());
        // Null says that the report was read but holds no reference; an unreadable report was
        // already answered as an error above.
        return *reference ? (*reference)->to_json() : json(nullptr);
    });
}

// --- calibrations

// A read of one profile's report: the slot test, the report, then its decoding. `read_error`
// leads the text of a failed read.
template <class Decode>
Result<PedalClosure, json> read_slot_report(App& app, const Call& call,
                                            std::uint8_t (*report_id)(std::uint8_t),
                                            const char* read_error, Decode decode) {
    // Bad arguments are answered here, before a closure exists. The slot's range is left to the
    // test handed to `device_closure` below, which also runs before anything is queued.
    auto args = read_args<SlotArgs>(call);
    if (!args)
        return err(json(args.error()));
    const std::uint8_t s = args->slot;
    return device_closure(
        app,
        [s, report_id, read_error, decode](hid::Device& device) -> PedalOutcome {
            // `report_id` is here the function passed in, which maps a slot to its report: slot 3
            // gives 0x23 for a calibration and 0x13 for a curve. It hides the namespace of the
            // same name inside this function.
            auto read = read_feature_report(device, report_id(s));
            if (!read)
                return err(fmt::format("{}: {}", read_error, read.error()));
            // `decode` gets the count as well as the buffer, so a short read becomes its error and
            // not a record padded with zeroes.
            auto value = decode(read->buffer, read->count);
            if (!value)
                return err(value.error());
            return value->to_json();
        },
        [s] { return slot_status(s); });
}

Result<PedalClosure, json> read_calibration(App& app, const Call& call) {
    return read_slot_report(app, call, calibration_report_id, "HID read error",
                            decode_calibration_report);
}

Result<PedalClosure, json> write_calibration(App& app, const Call& call) {
    auto args = read_args<WriteCalibrationArgs>(call);
    if (!args)
        return err(json(args.error()));
    const std::uint8_t s = args->slot;
    return device_closure(
        app,
        [s, config = args->config](hid::Device& device) -> PedalOutcome {
            HVN_LOG_INFO(target, "Writing hardware calibration to slot {} (report ID 0x{:02X})", s,
                         calibration_report_id(s));
            // The log line gets a prefix that the answer lacks, which is why this command has its
            // own helper instead of `write_failed` or `send_write_report`.
            auto failed = [](std::string text) -> PedalOutcome {
                HVN_LOG_ERROR(target, "HID write error during calibration: {}", text);
                return err(std::move(text));
            };
            // The report id comes from the slot, and a `report_id` sent inside `config` has no
            // effect. A scale of 0 or below fails here, before anything is sent.
            auto report = encode_calibration_report(s, config);
            if (!report)
                return failed(report.error());
            if (auto sent = send_feature_report_with_retry(device, *report); !sent)
                return failed(fmt::format("HID write error: {}", sent.error()));
            return json(fmt::format("Calibration saved to profile {}", s));
        },
        [s] { return slot_status(s); });
}

Result<PedalClosure, json> read_active_calibration(App& app, const Call&) {
    return device_closure(app, [](hid::Device& device) -> PedalOutcome {
        auto slot = read_active_slot(device, report_id::active_calibration);
        if (!slot)
            return err(slot.error());
        // The slot number is passed on as the pedal gave it, without a range test.
        return json(*slot);
    });
}

// --- curves

Result<PedalClosure, json> read_curve(App& app, const Call& call) {
    return read_slot_report(app, call, curve_report_id, "Failed to read feature report",
                            decode_curve_report);
}

Result<PedalClosure, json> write_curve(App& app, const Call& call) {
    auto args = read_args<WriteCurveArgs>(call);
    if (!args)
        return err(json(args.error()));
    const std::uint8_t s = args->slot;
    // The three vectors are moved out of `args`, which must not be used for them afterwards; the
    // slot was copied out beforehand.
    return device_closure(
        app,
        [s, a = std::move(args->accelerator), b = std::move(args->brake),
         c = std::move(args->clutch)](hid::Device& device) -> PedalOutcome {
            HVN_LOG_INFO(target, "Writing response curve to slot {} (report ID 0x{:02X})", s,
                         curve_report_id(s));
            // The point counts are tested inside the closure, after the lock and device tests.
            // With 16 points and no pedal connected, the answer is therefore "Device not
            // connected", not the length error.
            auto report = encode_curve_report(s, a, b, c);
            if (!report)
                return write_failed(report.error());
            // `send_write_report` has already logged its failure with the leading text, so the
            // error is returned as it is; going through `write_failed` would log it twice.
            if (auto sent =
                    send_write_report(device, *report, target, "Failed to send curve packet");
                !sent)
                return err(sent.error());
            return json("Curve updated successfully");
        },
        [s] { return slot_status(s); });
}

Result<PedalClosure, json> read_active_curve(App& app, const Call&) {
    return device_closure(app, [](hid::Device& device) -> PedalOutcome {
        auto slot = read_active_slot(device, report_id::active_curve);
        if (!slot)
            return err(slot.error());
        return json(*slot);
    });
}

// --- brake zero, brake linearization, input response

Result<PedalClosure, json> read_brake_zero(App& app, const Call&) {
    return device_closure(app, [](hid::Device& device) -> PedalOutcome {
        // An unsupported brake zero is answered as an error, unlike the firmware info, which falls
        // back to null.
        auto zero = read_brake_zero_report(device);
        if (!zero)
            return err(zero.error());
        return json(*zero);
    });
}

Result<PedalClosure, json> write_brake_zero(App& app, const Call& call) {
    auto args = read_args<BrakeZeroArgs>(call);
    if (!args)
        return err(json(args.error()));
    // No slot test is passed: the brake zero isn't kept per profile slot, and the report carries
    // no slot.
    return device_closure(app, [zero = args->zero_raw](hid::Device& device) -> PedalOutcome {
        HVN_LOG_INFO(target, "Writing brake zero {} to the pedal", zero);
        // The encoder decides whether the value is acceptable; a refusal is logged and answered
        // without a send.
        auto report = encode_brake_zero_report(zero);
        if (!report)
            return write_failed(report.error());
        if (auto sent = send_write_report(device, *report, target, "Failed to save brake zero");
            !sent)
            return err(sent.error());
        return json("Brake zero saved");
    });
}

Result<PedalClosure, json> read_brake_linearization(App& app, const Call&) {
    return device_closure(app, [](hid::Device& device) -> PedalOutcome {
        auto table = read_brake_linearization_report(device);
        if (!table)
            return err(table.error());
        return table->to_json();
    });
}

Result<PedalClosure, json> write_brake_linearization(App& app, const Call& call) {
    auto args = read_args<BrakeLinearizationArgs>(call);
    if (!args)
        return err(json(args.error()));
    BrakeLinearization& table = args->linearization;
    // The table is moved into the closure because the closure runs later on the pool, after `args`
    // has gone out of scope.
    return device_closure(app, [t = std::move(table)](hid::Device& device) -> PedalOutcome {
        HVN_LOG_INFO(target,
                     "Writing brake linearization to the pedal: enabled {}, {} points, table "
                     "0x{:08X}",
                     t.enabled, t.foot_centi.size(), t.table_id);
        // The encoder may refuse the table, and the log line above then still shows what was asked
        // for, followed by the error line.
        auto report = encode_brake_linearization_report(t);
        if (!report)
            return write_failed(report.error());
        if (auto sent =
                send_write_report(device, *report, target, "Failed to save brake linearization");
            !sent)
            return err(sent.error());
        return json("Brake linearization saved");
    });
}

Result<PedalClosure, json> read_input_response(App& app, const Call&) {
    return device_closure(app, [](hid::Device& device) -> PedalOutcome {
        auto response = read_input_response_report(device);
        if (!response)
            return err(response.error());
        return response->to_json();
    });
}

Result<PedalClosure, json> write_input_response(App& app, const Call& call) {
    auto args = read_args<InputResponseArgs>(call);
    if (!args)
        return err(json(args.error()));
    // The response is held by value for the same reason: the exchange outlives this function's
    // locals.
    return device_closure(app, [r = args->response](hid::Device& device) -> PedalOutcome {
        HVN_LOG_INFO(target, "Writing input response to the pedal: {}", r.describe());
        auto report = encode_input_response_report(r);
        if (!report)
            return write_failed(report.error());
        if (auto sent =
                send_write_report(device, *report, target, "Failed to save the input response");
            !sent)
            return err(sent.error());
        return json("Input response saved");
    });
}

// --- licence notices

Answer open_third_party_notices(App& app, const Call&) {
    // This command works on the application's own resources and never looks at the pedal, so it
    // answers with or without a connection.
    auto dir = app.paths().resource_dir();
    if (!dir)
        return err(json(fmt::format("Could not find the licence notices: {}", dir.error())));
    const std::filesystem::path path = *dir / notices_resource;
    // The `error_code` form reports a failed file test through `ec` instead of throwing, and such
    // a failure is answered like a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec)
        return err(json(fmt::format("The licence notices are missing: {}", path.string())));
    HVN_LOG_INFO(target, "Opening the licence notices {}", debug_quoted(path.string()));
    // The existence test above gives a missing file its own message, so what fails here is the
    // opening itself. That failure is both logged and answered with the path.
    if (auto opened = app.opener().open_path(path); !opened) {
        HVN_LOG_ERROR(target, "Could not open the licence notices {}: {}",
                      debug_quoted(path.string()), opened.error());
        return err(json(fmt::format("Could not open the licence notices {}: {}", path.string(),
                                    opened.error())));
    }
    // Null marks success, as there is nothing to return.
    return json(nullptr);
}

} // namespace

void register_hid_service_commands(CommandTable& table) {
    // `arguments` defaults to empty, so a command without arguments is listed by name and body
    // alone. A command that reads arguments should name the same record here as in its `read_args`
    // call.
    struct Command {
        const char* name;
        PedalBody body;
        std::vector<ArgSpec> arguments = {};
    };
    const Command commands[] = {
        {"scan_for_devices", scan_for_devices},
        {"connect_device", connect_device, arg_specs<ConnectArgs>()},
        {"read_live_values", read_live_values},
        {"read_device_uid", read_device_uid},
        {"read_firmware_info", read_firmware_info},
        {"read_reading_reference", read_reading_reference},
        {"read_calibration", read_calibration, arg_specs<SlotArgs>()},
        {"write_calibration", write_calibration, arg_specs<WriteCalibrationArgs>()},
        {"read_active_calibration", read_active_calibration},
        {"read_curve", read_curve, arg_specs<SlotArgs>()},
        {"write_curve", write_curve, arg_specs<WriteCurveArgs>()},
        {"read_active_curve", read_active_curve},
        {"read_brake_zero", read_brake_zero},
        {"write_brake_zero", write_brake_zero, arg_specs<BrakeZeroArgs>()},
        {"read_brake_linearization", read_brake_linearization},
        {"write_brake_linearization", write_brake_linearization,
         arg_specs<BrakeLinearizationArgs>()},
        {"read_input_response", read_input_response},
        {"write_input_response", write_input_response, arg_specs<InputResponseArgs>()},
    };
    // Each body is wrapped by `pedal_command`, which adds the connection-state test and the move
    // to the blocking pool. A new pedal command needs just a row in the table above.
    for (const auto& command : commands)
        table.add({command.name, Form::task, pedal_command(command.body), command.arguments});
    // It needs no pedal: no closure, no lock.
    table.add({"open_third_party_notices", Form::task, answering(open_third_party_notices)});
}

} // namespace hvn
