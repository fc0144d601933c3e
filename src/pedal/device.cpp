/*
 * Carries pedal commands to the blocking pool, where their exchanges run against the one open
 * device, and holds the feature-report reads and writes they share. `pedal_command` lets a body
 * fail at once or return a closure; `device_closure` builds such a closure, which takes the device
 * lock, tests that a device is open and then runs the exchange. Writes are sent again after a
 * failure, while each read helper here asks once.
 */
#include "pedal/device.hpp"

#include <fmt/format.h>

#include <thread>

#include "shell/blocking.hpp"
#include "shell/log.hpp"

namespace hvn {

namespace {

std::string did_not_finish(std::string_view why) {
    return fmt::format("The pedal command did not finish: {}", why);
}

} // namespace

// `get` rethrows what the closure threw, and both handlers turn it into error text, so the caller
// gets an outcome rather than an exception.
PedalOutcome run_blocking(App& app, PedalClosure closure) {
    auto future = app.runtime().spawn_blocking(BlockingKind::pedal, std::move(closure));
    try {
        return future.get();
    } catch (const std::exception& e) {
        return err(did_not_finish(e.what()));
    } catch (...) {
        return err(did_not_finish("unknown failure"));
    }
}

Handler pedal_command(PedalBody body) {
    return [body = std::move(body)](App& app, Call& call) {
        // The argument and slot tests answer here, before anything waits in the pool's queue.
        if (!app.state<ConnectionState>()) {
            call.reply.fail(missing_state("state", call.cmd));
            return;
        }
        // The body runs on the calling task, so it should read arguments and leave the waiting to
        // the closure it returns.
        auto closure = body(app, call);
        if (!closure) {
            call.reply.fail(std::move(closure).error());
            return;
        }
        // The call moves into shared ownership so it can be answered from the pool later; `call`
        // must not be used after this point.
        answer_from_blocking_pool(
            app.runtime(), std::make_shared<Call>(std::move(call)),
            [closure = std::move(*closure)]() -> Result<json, json> {
                auto outcome = closure();
                if (!outcome)
                    return err(json(std::move(outcome).error()));
                return std::move(*outcome);
            },
            [](std::string_view why) { return json(did_not_finish(why)); }, BlockingKind::pedal);
    };
}

Result<PedalClosure, json> device_closure(App& app, Exchange exchange, const SlotTest& slot_test,
                                          FrameTexts texts) {
    if (slot_test)
        if (auto s = slot_test(); !s)
            return err(json(s.error()));
    // The closure keeps a reference to `app`, which must outlive it. `texts` is copied, but its
    // string views still point at the original characters, so these must live as long, as literals
    // do.
    return PedalClosure([&app, exchange = std::move(exchange), texts]() -> PedalOutcome {
        auto state = app.state<ConnectionState>();
        if (!state)
            return err(std::string("The pedal link is not set up"));
        auto guard = state->open_device.lock();
        if (!guard)
            return err(std::string(texts.lock_failed));
        // The first star reaches the guarded value's optional guard, the second the device slot.
        // The guard lives until the exchange returns, so exchanges never overlap on the device.
        std::optional<hid::Device>& device = **guard;
        if (!device)
            return err(std::string(texts.not_connected));
        return exchange(*device);
    });
}

namespace {

Status send_once(hid::Device& device, std::span<const std::uint8_t> report) {
    auto n = device.send_feature_report(report);
    if (!n)
        return err(n.error());
    // A short send leaves the library's error text at "Success", so it gets a text of its own.
    if (*n != report.size())
        return err(
            fmt::format("only {} of the {} bytes of the report were sent", *n, report.size()));
    return {};
}

} // namespace

Status send_feature_report_with_retry(hid::Device& device, std::span<const std::uint8_t> report) {
    Status outcome = send_once(device, report);
    if (outcome)
        return outcome;
    // A report gets at most four sends: the first, then one after each wait, 250 + 500 + 1000 =
    // 1750 ms of waiting in all. Under `device_closure` the device lock is held throughout, so
    // other commands wait as well. The report must not be empty, since its id is logged.
    for (const int delay : resend_delays_ms) {
        HVN_LOG_WARN(device_log_target, "Report 0x{:02X} not taken ({}), sending it again in {} ms",
                     report[0], outcome.error(), delay);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        outcome = send_once(device, report);
        if (outcome)
            return outcome;
    }
    return outcome;
}

Status send_write_report(hid::Device& device, std::span<const std::uint8_t> report,
                         const char* log_target, std::string_view what) {
    auto sent = send_feature_report_with_retry(device, report);
    if (sent)
        return sent;
    std::string text = fmt::format("{}: {}", what, sent.error());
    HVN_LOG_ERROR(log_target, "{}", text);
    return err(std::move(text));
}

Result<FeatureRead> read_feature_report(hid::Device& device, std::uint8_t id) {
    FeatureRead read;
    // The id of the wanted report goes into byte 0 before the request.
    read.buffer[0] = id;
    auto n = device.get_feature_report(read.buffer);
    if (!n)
        return err(n.error());
    read.count = *n;
    return read;
}

Result<std::uint8_t> read_active_slot(hid::Device& device, std::uint8_t id) {
    auto read = read_feature_report(device, id);
    if (!read)
        return err(read.error());
    return read->buffer[1];
}

Result<FirmwareInfo> read_firmware_info_report(hid::Device& device) {
    auto read = read_feature_report(device, report_id::firmware_info);
    if (!read)
        return err(firmware_info_unsupported);
    return decode_firmware_info_report(read->buffer, read->count);
}

// Two levels of absence: an error means the report could not be had, while a good result may still
// hold no reference.
Result<std::optional<ReadingReference>> read_reading_reference_report(hid::Device& device) {
    auto read = read_feature_report(device, report_id::input_diagnostics);
    if (!read)
        return err(diagnostics_unsupported);
    return decode_diagnostics_report(read->buffer, read->count);
}

Result<std::uint32_t> read_brake_zero_report(hid::Device& device) {
    auto read = read_feature_report(device, report_id::brake_zero);
    if (!read)
        return err(brake_zero_unsupported);
    return decode_brake_zero_report(read->buffer, read->count);
}

Result<BrakeLinearization> read_brake_linearization_report(hid::Device& device) {
    // The count and the id are tested here because this decoder gets the buffer alone and can't
    // see how much of it was filled.
    auto read = read_feature_report(device, report_id::brake_linearization);
    if (!read || read->count < linearization_report_size ||
        read->buffer[0] != report_id::brake_linearization)
        return err(linearization_unsupported);
    return decode_brake_linearization_report(read->buffer);
}

Result<InputResponse> read_input_response_report(hid::Device& device) {
    auto read = read_feature_report(device, report_id::input_response);
    if (!read)
        return err(input_response_unsupported);
    return decode_input_response_report(read->buffer, read->count);
}

} // namespace hvn
