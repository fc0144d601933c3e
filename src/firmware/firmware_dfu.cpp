/*
 * Turns the text output of one dfu-util run into events for the page and, if the run fails, into a
 * single error. Lines go one by one through parse_dfu_util_line, which updates a DfuRunState that
 * the caller keeps for the run. classify_dfu_failure then judges from that same state: the stage
 * reached, whether update mode was seen and the collected log. So the lines must be fed in order,
 * and a new run needs a fresh state.
 */
#include "firmware/firmware_dfu.hpp"
#include "shell/text.hpp"

#include <fmt/format.h>

namespace hvn {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// Emits an event only when the stage changes, so the many lines of one stage cause a single stage
// event.
void set_stage(DfuRunState& run, FlashStage stage, std::vector<FlashEvent>& events) {
    if (run.stage != stage) {
        run.stage = stage;
        events.push_back(FlashEvent::of_stage(stage));
    }
}

// The newline after each line matters beyond display: flash_firmware_closure joins the logs of two
// runs and counts on the first one ending with it.
void collect(DfuRunState& run, std::string_view line, std::vector<FlashEvent>& events) {
    run.log.append(line);
    run.log += '\n';
    events.push_back(FlashEvent::of_log(std::string(line)));
}

// The whole number right before the first percent sign (spaces between allowed).
std::optional<std::uint8_t> percent_in(std::string_view line) {
    const auto pct = line.find('%');
    if (pct == std::string_view::npos)
        return std::nullopt;
    // In "[==] 40%" the sign is at index 7, so end is 7, start walks back to 5 and the result is
    // 40. A sign with no digit before it gives nothing.
    std::size_t end = pct;
    while (end > 0 && line[end - 1] == ' ')
        --end;
    std::size_t start = end;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9')
        --start;
    if (start == end)
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = start; i < end; ++i) {
        value = value * 10 + static_cast<unsigned>(line[i] - '0');
        // Tested after each digit, so a long run of digits is given up before value can overflow.
        if (value > 255)
            return std::nullopt; // does not fit in 8 bits
    }
    if (value > 100)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

} // namespace

std::string_view flash_code_name(FlashCode code) {
    switch (code) {
    case FlashCode::not_verified:
        return "notVerified";
    case FlashCode::busy:
        return "busy";
    case FlashCode::timeout:
        return "timeout";
    case FlashCode::several_duziro:
        return "severalDuziro";
    case FlashCode::update_mode_driver:
        return "updateModeDriver";
    case FlashCode::no_pedal:
        return "noPedal";
    case FlashCode::write_failed:
        return "writeFailed";
    case FlashCode::wrong_key:
        return "wrongKey";
    case FlashCode::no_access:
        return "noAccess";
    // There is no default case: this code, and a new one added without its own case, both come out
    // as "failed".
    case FlashCode::failed:
        break;
    }
    return "failed";
}

json FlashError::to_json() const {
    json j = json::object();
    j["code"] = flash_code_name(code);
    j["message"] = message;
    j["inUpdateMode"] = in_update_mode;
    j["log"] = log;
    return j;
}

// The log and both flags start empty. classify_dfu_failure fills them from the run; an error
// raised without a run keeps them so.
FlashError flash_error(FlashCode code, std::string message) {
    return FlashError{code, std::move(message), {}, false, false};
}

std::string_view flash_stage_name(FlashStage stage) {
    switch (stage) {
    case FlashStage::detaching:
        return "detaching";
    case FlashStage::writing:
        return "writing";
    case FlashStage::finishing:
        return "finishing";
    case FlashStage::none:
        break;
    }
    return "none";
}

// Writes only the field that belongs to the kind, so a progress event has no "line" key and a
// retry event has nothing but its kind.
json FlashEvent::to_json() const {
    json j = json::object();
    switch (kind) {
    case Kind::stage:
        j["kind"] = "stage";
        j["stage"] = flash_stage_name(stage);
        break;
    case Kind::progress:
        j["kind"] = "progress";
        j["percent"] = percent;
        break;
    case Kind::log:
        j["kind"] = "log";
        j["line"] = line;
        break;
    case Kind::retry:
        j["kind"] = "retry";
        break;
    }
    return j;
}

std::vector<FlashEvent> parse_dfu_util_line(DfuRunState& run, std::string_view raw) {
    std::vector<FlashEvent> events;
    const std::string_view line = trim(raw);
    if (line.empty())
        return events;
    // Matching uses this lower-cased copy, while events and the log get the trimmed line with its
    // own casing.
    const std::string lower = ascii_lower(line);
    if (contains(lower, "detach")) {
        run.update_mode_seen = true;
        set_stage(run, FlashStage::detaching, events);
    }
    // Sets the flag without touching the stage. If the run then fails before writing starts,
    // classify_dfu_failure blames the update mode driver rather than a missing pedal.
    if (contains(lower, "0483:ffff") || contains(lower, "dfu mode device"))
        run.update_mode_seen = true;
    if (lower.size() > 7 && starts_with(lower, "download") && contains(lower, "%")) {
        set_stage(run, FlashStage::writing, events);
        // The bar is redrawn many times per percent; two lines in a row showing 40% send one
        // progress event.
        if (auto p = percent_in(line); p && run.last_percent != p) {
            run.last_percent = p;
            events.push_back(FlashEvent::of_progress(*p));
        }
        if (lower.size() > 12 && starts_with(lower, "download done"))
            set_stage(run, FlashStage::finishing, events);
        // Progress redraws are noise in the log until the bar is full.
        if (run.last_percent == 100)
            collect(run, line, events);
        return events;
    }
    if (lower.size() > 19 && starts_with(lower, "copying data from pc"))
        set_stage(run, FlashStage::writing, events);
    // Catches the done line that has no percent sign; the branch above has already returned for
    // those that do.
    if (lower.size() >= 13 && starts_with(lower, "download done"))
        set_stage(run, FlashStage::finishing, events);
    collect(run, line, events);
    return events;
}

FlashError classify_dfu_failure(const DfuRunState& run, bool timed_out,
                                std::optional<int> exit_code) {
    const std::string log = ascii_lower(run.log);
    FlashError e;
    // The order of the tests decides the code. A timeout comes first whatever the stage, so it
    // never leads to a retry. The update mode test comes before the missing pedal test, because a
    // pedal that detached and then couldn't be opened may also log "cannot open dfu device".
    if (timed_out) {
        e = flash_error(FlashCode::timeout, flash_message::timeout);
    } else if (contains(log, "more than one dfu capable usb device")) {
        e = flash_error(FlashCode::several_duziro, flash_message::several);
    } else if (run.update_mode_seen &&
               (run.stage == FlashStage::none || run.stage == FlashStage::detaching)) {
        e = flash_error(FlashCode::update_mode_driver, flash_message::update_mode_driver);
    } else if (contains(log, "no dfu capable usb device") ||
               contains(log, "cannot open dfu device")) {
        e = flash_error(FlashCode::no_pedal, flash_message::no_pedal);
    } else if (run.stage == FlashStage::writing || run.stage == FlashStage::finishing) {
        e = flash_error(FlashCode::write_failed, flash_message::write_failed);
    } else {
        e = flash_error(FlashCode::failed, exit_code
                                               ? fmt::format("{} (dfu-util exit code {})",
                                                             flash_message::failed, *exit_code)
                                               : std::string(flash_message::failed));
    }
    e.log = run.log;
    e.in_update_mode = run.update_mode_seen;
    // Example: a run that printed "Download done." and then exited with code 1 gives write_failed
    // with download_done set, which the flasher treats differently from a write that stopped at
    // 40%.
    e.download_done = run.stage == FlashStage::finishing;
    return e;
}

} // namespace hvn
