/*
 * Writes a checked image to the pedal by running dfu-util, and answers the page's commands to
 * start a flash and to wait for the pedal. flash_firmware looks up the earlier check result, then
 * hands the slow part to flash_firmware_closure on the blocking pool. That function checks the
 * file again, takes the firmware_update_running flag, drops the open device and calls run_dfu_util
 * once or twice. Output lines pass through the parser and reach the page as events while dfu-util
 * is still running. The flag stays set over both runs and the wait between them.
 */
#include "firmware/firmware_flash.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <exception>

#include "firmware/firmware.hpp"
#include "firmware/update_mode.hpp"
#include "pedal/device.hpp"
#include "shell/blocking.hpp"
#include "shell/command.hpp"
#include "shell/crypto.hpp"
#include "shell/file_io.hpp"
#include "shell/hid.hpp"
#include "shell/log.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace hvn {

namespace {

// Used twice: as a log event when the retry starts, and as the divider between the two logs if the
// second run fails as well.
constexpr const char* retry_line = "Writing broke off. Running dfu-util once more.";
constexpr const char* after_done_line = "dfu-util reported an error after the download was done. "
                                        "Checking whether the pedal installed the firmware.";

void send_flash_event(const Channel& channel, const FlashEvent& event) {
    channel.send(event.to_json()); // a page that stopped listening changes nothing here
}

// The same run state must be passed for all lines of a run, since the parser compares each line
// with what came before.
void feed_line(DfuRunState& run, std::string_view line, const Channel& channel) {
    for (const auto& event : parse_dfu_util_line(run, line))
        send_flash_event(channel, event);
}

// For the log only. "None" means that the run ended without an exit code, for example after a
// timeout.
std::string exit_code_text(const std::optional<int>& code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

// Clears the firmware-update flag on every way out of the flash.
struct FlagClear {
    std::atomic<bool>& flag;
    ~FlagClear() { flag.store(false); }
};

// A failed look reads as absent, so the caller's loop simply looks again until its window ends
// instead of breaking off the flash.
bool pedal_present(const UsbLister& lister) {
    try {
        return find_pedal_on_bus(lister); // the flash runs on the blocking pool
    } catch (const std::exception&) {
        return false; // a look whose task failed counts as not present
    }
}

// Gives the pedal time to come back on USB before the second run. It reports nothing to the
// caller: if the window ends without the pedal, the second run starts anyway and its own error
// tells the page what is wrong.
void wait_for_reappearance(App& app, const FirmwareState& firmware) {
    const CancelToken stop = app.runtime().shutdown_token();
    const FlashTimings& t = firmware.timings;
    stop.sleep_for(t.pause_before_looking);
    // The window starts after the first pause. With a pause of 2 s and a window of 10 s, looking
    // goes on until about 12 s after the call.
    const auto window_end = std::chrono::steady_clock::now() + t.reappear_window;
    for (;;) {
        if (pedal_present(firmware.usb_lister)) {
            stop.sleep_for(t.pause_after_reappearing);
            return;
        }
        // The time is tested after the look, so there is at least one look even with an empty
        // window, and a last one once the window has ended.
        if (std::chrono::steady_clock::now() >= window_end || stop.cancelled())
            break;
        stop.sleep_for(t.look_interval);
    }
    HVN_LOG_WARN(firmware_log_target,
                 "The pedal didn't come back on USB within {}; running dfu-util anyway",
                 duration_text(t.reappear_window));
}

} // namespace

// Names both product ids, the normal one and the one in update mode, so that dfu-util finds the
// pedal in either state. The 04x format keeps leading zeros, giving four hex digits per id.
std::vector<std::string> dfu_util_arguments(const std::string& image_path) {
    return {"-d",
            fmt::format("{:04x}:{:04x},{:04x}:{:04x}", pedal_vendor_id, pedal_product_id,
                        pedal_vendor_id, pedal_update_product_id),
            "-a",
            "0",
            "-D",
            image_path};
}

std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 1000 == 0)
        return fmt::format("{}s", ms / 1000);
    if (ms < 1000)
        return fmt::format("{}ms", ms);
    // The zero padding keeps small fractions right: 1050 ms gives "050", trimmed to "05", so
    // "1.05s" and not "1.5s". Whole seconds have returned above, so at least one digit is left.
    std::string fraction = fmt::format("{:03}", ms % 1000);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    return fmt::format("{}.{}s", ms / 1000, fraction);
}

// Runs dfu-util to its end and blocks until then. started is false only if the program wasn't
// found or couldn't be launched; otherwise the outcome is in error, which is empty on success.
DfuRun run_dfu_util(App& app, const std::string& image_path, std::chrono::milliseconds limit,
                    const Channel& events) {
    auto program = process::find_program(app.paths(), "dfu-util");
    Result<std::unique_ptr<process::Child>> child =
        program
            ? process::spawn({*program, dfu_util_arguments(image_path), std::nullopt, std::nullopt})
            : Result<std::unique_ptr<process::Child>>(err(program.error()));
    if (!child) {
        HVN_LOG_ERROR(firmware_log_target, "Could not start dfu-util: {}", child.error());
        return {false, flash_error(FlashCode::failed,
                                   fmt::format("Could not start dfu-util: {}", child.error()))};
    }

    DfuRunState run;
    // One deadline for the whole run, passed unchanged to each next() call. Steady output doesn't
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const CancelToken stop = app.runtime().shutdown_token();
    std::optional<int> exit_code;
    bool timed_out = false;
    for (bool reading = true; reading;) {
        process::Report report = (*child)->next(deadline, &stop);
        std::visit(
            [&](auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, process::Line>) {
                    feed_line(run, utf8_lossy(r.text), events);
                } else if constexpr (std::is_same_v<T, process::ErrorReport>) {
                    // A reading error goes through the parser like an output line, so it shows up
                    // in the log and on the page. The loop goes on, as the exit report may still
                    // follow.
                    feed_line(run, "error: " + r.text, events);
                } else if constexpr (std::is_same_v<T, process::Exited>) {
                    exit_code = r.code;
                    reading = false;
                } else if constexpr (std::is_same_v<T, process::TimedOut>) {
                    HVN_LOG_WARN(firmware_log_target, "dfu-util timed out after {}; stopping it",
                                 duration_text(limit));
                    (*child)->kill();
                    // exit_code stays empty here, and timed_out makes the classifier pick the
                    // timeout error whatever stage was reached.
                    timed_out = true;
                    reading = false;
                } else if constexpr (std::is_same_v<T, process::Cancelled>) {
                    (*child)->kill(); // the application is ending
                    // With no exit code and no timeout set, a cancelled run is not a success: it
                    // is classified below by the stage it had reached.
                    reading = false;
                } else {
                    reading = false;
                }
            },
            report);
    }

    // The exit code alone decides success, whatever the lines said. An empty exit_code doesn't
    // equal 0, so a run that ended without one counts as failed.
    if (!timed_out && exit_code == 0) {
        HVN_LOG_INFO(firmware_log_target, "dfu-util finished:\n{}", run.log);
        return {true, std::nullopt};
    }
    FlashError e = classify_dfu_failure(run, timed_out, exit_code);
    HVN_LOG_ERROR(firmware_log_target, "Flashing failed ({}), exit code {}:\n{}",
                  flash_code_name(e.code), exit_code_text(exit_code), run.log);
    return {true, std::move(e)};
}

Result<ImageInfo, FlashError> verified_image(FirmwareState& firmware, const std::string& path) {
    // The lock covers the lookup and the copy. The caller gets its own ImageInfo, which later
    // changes to the map don't reach.
    std::lock_guard lock(firmware.verified_images_lock);
    auto it = firmware.verified_images.find(std::filesystem::path(path));
    if (it == firmware.verified_images.end())
        return err(flash_error(FlashCode::not_verified, flash_message::not_verified));
    return it->second;
}

Result<json, FlashError> flash_firmware_closure(App& app, ConnectionState& connection,
                                                FirmwareState& firmware, const std::string& path,
                                                const ImageInfo& info, bool allow_other_key,
                                                const Channel& events) {
    // The image was verified at its size limit; a bigger file is no longer that image.
    auto bytes = read_file(path, max_image_bytes);
    if (!bytes && bytes.error().code == EFBIG)
        return err(flash_error(FlashCode::not_verified, flash_message::changed));
    if (!bytes)
        return err(flash_error(FlashCode::not_verified, fmt::format("Could not read the image: {}",
                                                                    bytes.error().os_text())));
    // Compares the whole file with the hash taken when it was checked. The path alone proves
    // nothing, as the file may have been replaced since.
    if (crypto::sha256_hex(*bytes) != info.sha256)
        return err(flash_error(FlashCode::not_verified, flash_message::changed));
    if (auto refused = check_update_mode_key(firmware.usb_lister, info.key_index, allow_other_key))
        return err(std::move(*refused));

    bool expected = false;
    // Test and set are one atomic step, so of two calls arriving together one gets the flag and
    // the other is refused as busy before it touches the open device.
    if (!connection.firmware_update_running.compare_exchange_strong(expected, true))
        return err(flash_error(FlashCode::busy, flash_message::busy));
    // Must come after the exchange has succeeded. Built earlier, it would clear the flag of the
    // flash already running when this call is refused.
    FlagClear clear{connection.firmware_update_running};

    {
        // The block ends the lock before dfu-util starts, so other users of open_device aren't
        // held up for the length of the flash.
        auto device = connection.open_device.lock();
        if (!device)
            return err(flash_error(FlashCode::failed, "Failed to lock the device"));
        // dfu-util needs the pedal to itself; the page connects again afterwards.
        (*device)->reset();
    }

    HVN_LOG_INFO(firmware_log_target, "Flashing firmware {} ({}, sha256 {})", info.version, path,
                 info.sha256);
    DfuRun first = run_dfu_util(app, path, firmware.timings.first_run, events);
    if (!first.started)
        return err(std::move(*first.error));
    if (!first.error)
        return json(nullptr);
    // The image was fully transferred before the error, so no second run is made. The call answers
    // null like a success, and the log event tells the page that the installed version still has
    // to be checked.
    if (first.error->code == FlashCode::write_failed && first.error->download_done) {
        HVN_LOG_WARN(firmware_log_target, "dfu-util failed after the download was done; the "
                                          "version check decides (FLASH-16.6)");
        send_flash_event(events, FlashEvent::of_log(after_done_line));
        return json(nullptr);
    }
    // Only a write that broke off with the pedal in update mode is tried again. Example: a
    // "detach" line, then "Download 40%", then exit code 1 gives write_failed with in_update_mode
    // set and download_done not set, so the flash goes on below.
    if (!(first.error->code == FlashCode::write_failed && first.error->in_update_mode))
        return err(std::move(*first.error));

    HVN_LOG_WARN(firmware_log_target,
                 "Writing broke off with the pedal in update mode; running dfu-util once more");
    send_flash_event(events, FlashEvent::retry());
    send_flash_event(events, FlashEvent::of_log(retry_line));
    wait_for_reappearance(app, firmware);

    // Starts with a fresh run state and its own time limit. There is no third run: whatever comes
    // out of this one is final.
    DfuRun second = run_dfu_util(app, path, firmware.timings.second_run, events);
    if (!second.started)
        return err(std::move(*second.error));
    if (!second.error)
        return json(nullptr);
    if (second.error->code == FlashCode::write_failed && second.error->download_done) {
        HVN_LOG_WARN(firmware_log_target, "The second dfu-util run failed after the download was "
                                          "done; the version check decides (FLASH-16.6)");
        send_flash_event(events, FlashEvent::of_log(after_done_line));
        return json(nullptr);
    }
    FlashError e = std::move(*second.error);
    // The error keeps the code and flags of the second run but shows both logs. The first log
    // already ends with a newline, so the retry line stands on a line of its own.
    e.log = first.error->log + retry_line + "\n" + e.log;
    return err(std::move(e));
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds pedal_look_interval{500};

// A limit too large to add to the clock waits as long as the clock can count.
Clock::time_point wait_deadline(std::uint64_t timeout_ms) {
    const auto now = Clock::now();
    // Comparing with the room left avoids the overflow of adding first. A timeout of 30000 gives
    // now plus 30 s; the largest 64-bit value gives the clock's maximum, which is in effect no
    // limit.
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return timeout_ms >= static_cast<std::uint64_t>(room.count())
               ? Clock::time_point::max()
               : now + std::chrono::milliseconds(timeout_ms);
}

// A listing that fails counts as not found.
bool pedal_listed() {
    if (auto devices = hid::enumerate(0, 0)) {
        // The listing covers all HID devices and is filtered here. Only the normal product id
        // counts, so a pedal still in update mode is not yet back.
        for (const auto& d : *devices)
            if (d.vendor_id == pedal_vendor_id && d.product_id == pedal_product_id)
                return true;
    }
    return false;
}

// fields() ties the names on the wire to the members. Both read_args and arg_specs work from this
// struct, so a new argument is added here once.
struct FlashArgs {
    std::string path;
    bool allow_other_key = false;
    Channel on_event;
    static constexpr auto fields() {
        return std::tuple{arg_field("path", &FlashArgs::path),
                          arg_field("allowOtherKey", &FlashArgs::allow_other_key),
                          arg_field("onEvent", &FlashArgs::on_event)};
    }
};

struct WaitArgs {
    std::uint64_t timeout_ms = 0;
    static constexpr auto fields() {
        return std::tuple{arg_field("timeoutMs", &WaitArgs::timeout_ms)};
    }
};

Result<Work, json> flash_firmware(App& app, const Call& call) {
    auto args = read_args<FlashArgs>(call);
    if (!args)
        return err(json(args.error()));
    auto connection = app.state<ConnectionState>();
    auto firmware = app.state<FirmwareState>();
    // An image that was never checked is refused at once; reading it is the pool's work.
    auto info = verified_image(*firmware, args->path);
    if (!info)
        return err(info.error().to_json());
    // The work runs after this function has returned, so path, info and the channel are held by
    // value. app is held by reference and must outlive the work.
    return Work([&app, connection, firmware, path = std::move(args->path), info = std::move(*info),
                 allow = args->allow_other_key, events = args->on_event]() -> Answer {
        auto outcome =
            flash_firmware_closure(app, *connection, *firmware, path, info, allow, events);
        if (!outcome)
            return err(outcome.error().to_json());
        return std::move(*outcome);
    });
}

// Each look runs on the blocking pool; between looks the wait is a timer and holds no thread, so
// however many calls wait for the pedal, other work finds threads.
void wait_for_pedal(App& app, Call& call) {
    auto args = read_args<WaitArgs>(call);
    if (!args) {
        call.reply.fail(json(args.error()));
        return;
    }
    // Fixed once before the first look; computed inside the look it would move along with the
    // clock and the wait would never end.
    const Clock::time_point deadline = wait_deadline(args->timeout_ms);
    answer_from_looks(app.runtime(), std::make_shared<Call>(std::move(call)), pedal_look_interval,
                      [deadline]() -> std::optional<Answer> {
                          try {
                              // Looking comes before the time test, so a timeout of 0 still gets
                              // one real look. If looks fall at 0, 500, 1000 and 1500 ms, a
                              // timeout of 1200 answers false at 1500.
                              if (pedal_listed())
                                  return Answer(json(true));
                              if (Clock::now() >= deadline)
                                  return Answer(json(false));
                              return std::nullopt;
                          } catch (const std::exception& e) {
                              // An exception ends the wait with an error answer, unlike a listing
                              // that merely fails, which counts as not found and lets the wait go
                              // on.
                              return Answer(err(json(std::string(e.what()))));
                          }
                      });
}

} // namespace

void register_flash_commands(CommandTable& table) {
    table.add(
        {"flash_firmware", Form::task, answering_blocking(flash_firmware), arg_specs<FlashArgs>()});
    // Registered without answering_blocking, because wait_for_pedal replies through the call
    // itself and must not occupy a pool thread while it waits.
    table.add({"wait_for_pedal", Form::task, wait_for_pedal, arg_specs<WaitArgs>()});
}

} // namespace hvn
