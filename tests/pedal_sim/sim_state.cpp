/*
 * Holds the simulator's one shared state: it is built from a scenario, consulted for scripted
 * faults, and gathers the record of calls. sim() creates it on first use from the environment, and
 * reset() later puts a new scenario in through the same loader. Functions ending in _locked and
 * take_fault expect the caller to hold the Sim mutex, while the control functions lock it
 * themselves, except for the atomic overlap count. A CallScope brackets one call; its finish()
 * takes the mutex, so it must not run while the caller still holds it.
 */
#include "sim_state.hpp"
#include "shell/text.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hvn::pedal_sim {

using nlohmann::json;

namespace {

// Strings are read with base 0, so "0x0483" and "1155" both give 1155, and a leading zero means
// octal. A negative number, a fraction or another JSON type leaves n out of range and ends in the
// throw.
std::uint16_t parse_id16(const json& v) {
    long n = -1;
    if (v.is_number_unsigned())
        n = static_cast<long>(v.get<std::uint64_t>());
    else if (v.is_string())
        n = std::stol(v.get<std::string>(), nullptr, 0);
    if (n < 0 || n > 0xFFFF)
        throw std::runtime_error("not a USB id: " + v.dump());
    return static_cast<std::uint16_t>(n);
}

// A string key: absent keeps the default, null means the device gives no such string.
void read_string(const json& d, const char* key, std::optional<std::wstring>& out) {
    auto it = d.find(key);
    if (it == d.end())
        return;
    out = it->is_null() ? std::nullopt : std::optional<std::wstring>(widen(it->get<std::string>()));
}

// The pedal keys of the scenario, overridden by those of the device.
json pedal_config(const json& scenario, const json& device) {
    // A device's key replaces the scenario's value whole instead of merging with it: a device with
    // its own "reports" gets none of the scenario's.
    json config = json::object();
    for (const char* key : {"firmware", "reports", "absent", "live"}) {
        if (device.contains(key))
            config[key] = device[key];
        else if (scenario.contains(key))
            config[key] = scenario[key];
    }
    return config;
}

// Index 0 has the bare serial and index 1 the same one with "-1" added, so several default pedals
// differ in serial as well as in path.
DeviceEntry default_pedal(std::size_t index, const json& config) {
    DeviceEntry d{PedalModel(config)};
    d.manufacturer = L"Halvorn";
    d.product = L"HVN Duziro";
    d.serial = widen("370045001251333038363931" +
                     (index == 0 ? std::string() : "-" + std::to_string(index)));
    d.path = "/dev/hidraw" + std::to_string(index);
    return d;
}

DeviceEntry parse_device(std::size_t index, const json& scenario, const json& d) {
    DeviceEntry e = default_pedal(index, pedal_config(scenario, d));
    if (d.contains("vid"))
        e.vid = parse_id16(d["vid"]);
    if (d.contains("pid"))
        e.pid = parse_id16(d["pid"]);
    e.pedal = d.value("pedal", true);
    // Cleared before the strings are read, so a device that is no pedal still gets any string its
    // own entry gives.
    if (!e.pedal) {
        e.manufacturer.reset();
        e.product.reset();
        e.serial.reset();
    }
    read_string(d, "manufacturer", e.manufacturer);
    read_string(d, "product", e.product);
    read_string(d, "serial", e.serial);
    // The code points go in unconverted, which allows values that have no valid UTF-8 form, such
    // as 0xD800. Coming after the "manufacturer" key, this wins when both are given.
    if (auto it = d.find("manufacturer_codes"); it != d.end()) {
        std::wstring raw;
        for (const auto& c : *it)
            raw += static_cast<wchar_t>(c.get<std::uint32_t>());
        e.manufacturer = raw;
    }
    e.path = d.value("path", e.path);
    e.interface_number = d.value("interface", e.interface_number);
    if (d.contains("open_error"))
        e.open_errno = errno_from_name(d["open_error"].get<std::string>());
    return e;
}

InputConfig parse_input(const json& j) {
    InputConfig in;
    const std::string mode = j.value("mode", std::string("stream"));
    if (mode == "stream")
        in.mode = InputConfig::Mode::stream;
    else if (mode == "per_live_read")
        in.mode = InputConfig::Mode::per_live_read;
    else if (mode == "on_wait")
        in.mode = InputConfig::Mode::on_wait;
    else if (mode == "none")
        in.mode = InputConfig::Mode::none;
    else
        throw std::runtime_error("unknown input mode " + mode);
    // Fractions of a millisecond count: 0.5 becomes 500 microseconds. Anything that comes out as
    // zero or less is raised to 1 microsecond, so the interval is always positive.
    in.interval =
        std::chrono::microseconds(static_cast<long>(j.value("interval_ms", 2.0) * 1000.0));
    if (in.interval.count() <= 0)
        in.interval = std::chrono::microseconds(1);
    in.count = j.value("count", 1);
    in.length = j.value("length", std::size_t{7});
    in.report_id = static_cast<std::uint8_t>(j.value("report_id", 1));
    return in;
}

Fault parse_fault(const json& j) {
    Fault f;
    f.op = j.at("op").get<std::string>();
    f.kind = j.value("kind", std::string("fail"));
    if (j.contains("report"))
        f.report = parse_report_id(j["report"]);
    f.device = j.value("device", -1);
    f.skip = j.value("skip", 0);
    f.times = j.value("times", 1);
    // Without an "errno" key the error follows the kind of call: EIO for a read, EACCES for an
    // open, EPIPE for the rest.
    const char* default_errno = f.op == "read" ? "EIO" : f.op == "open" ? "EACCES" : "EPIPE";
    f.error_number = errno_from_name(j.value("errno", std::string(default_errno)));
    f.length = j.value("length", std::size_t{0});
    f.id = j.value("id", 0x01);
    f.ms = j.value("ms", 0);
    f.replug_ms = j.value("replug_ms", 0);
    if (j.contains("after")) {
        const json& after = j["after"];
        f.after_op = after.at("op").get<std::string>();
        if (after.contains("report"))
            f.after_report = parse_report_id(after["report"]);
        // Stays out of play until take_fault sees the call named by "after".
        f.armed = false;
    }
    return f;
}

json load_env_scenario() {
    const char* path = std::getenv("HVN_PEDAL_SIM");
    if (path == nullptr || *path == '\0')
        return json::object();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened has left the stream in a failed state, which is still
    // visible after the copy. The throw ends in sim(), which stops the process.
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    return json::parse(text.str());
}

std::int64_t micros_since(Clock::time_point start, Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - start).count();
}

// The calling thread's id, asked of the kernel once per thread.
long thread_id() {
    thread_local const long id = static_cast<long>(::syscall(SYS_gettid));
    return id;
}

// Needs an open record_file and the mutex held, so that lines of different threads don't mix. The
// ordered JSON type keeps the keys in the order they are set here, and the flush puts each line in
// the file even if the process dies soon after.
void write_record_line(Sim& s, const CallRecord& r) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["t_start_us"] = r.start_us;
    line["t_end_us"] = r.end_us;
    line["thread"] = r.thread;
    line["call"] = r.function;
    line["handle"] = r.handle;
    line["length"] = r.length;
    if (r.function == "hid_read_timeout")
        line["timeout_ms"] = r.timeout_ms;
    if (r.report_id >= 0)
        line["report_id"] = r.report_id;
    line["report"] = r.data_hex;
    line["result"] = r.result;
    line["error"] = r.error.empty() ? json(nullptr) : json(r.error);
    line["overlap"] = r.overlap;
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), s.record_file);
    std::fflush(s.record_file);
}

CallRecord record_of(const KeptCall& k) {
    CallRecord r;
    r.function = k.function;
    r.start_us = k.start_us;
    r.end_us = k.end_us;
    r.thread = k.thread;
    r.handle = k.handle;
    r.length = k.length;
    r.timeout_ms = k.timeout_ms;
    r.report_id = k.report_id;
    r.data_hex = to_hex(reinterpret_cast<const std::uint8_t*>(k.bytes.data()), k.bytes.size());
    r.result = k.result;
    r.error = narrow(k.error);
    r.overlap = k.overlap;
    return r;
}

} // namespace

// Decodes UTF-8 into one wchar_t per code point, which relies on a 32-bit wchar_t as on Linux. The
// lead byte gives the width and its own payload bits, and each following byte adds six: C3 A9
// gives 3, then 3 * 64 + 0x29 = 0xE9.
std::wstring widen(const std::string& s) {
    std::wstring out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t width = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        char32_t c = width == 1   ? b
                     : width == 2 ? (b & 0x1F)
                     : width == 3 ? (b & 0x0F)
                                  : (b & 0x07);
        // The bound on i + k keeps a sequence cut off at the end of the string from reading past
        // it.
        for (std::size_t k = 1; k < width && i + k < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += static_cast<wchar_t>(c);
        i += width;
    }
    return out;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t w : text)
        hvn::append_utf8(out, static_cast<char32_t>(w));
    return out;
}

// Only the names in this table are known. Any other throws, so a scenario that uses one is refused
// while it loads.
int errno_from_name(const std::string& name) {
    static const std::pair<const char*, int> names[] = {
        {"EPIPE", EPIPE},   {"EIO", EIO},       {"ENODEV", ENODEV},       {"EACCES", EACCES},
        {"ENOENT", ENOENT}, {"EBUSY", EBUSY},   {"ETIMEDOUT", ETIMEDOUT}, {"EINVAL", EINVAL},
        {"EPERM", EPERM},   {"EAGAIN", EAGAIN}, {"EPROTO", EPROTO},
    };
    for (const auto& [n, v] : names)
        if (name == n)
            return v;
    throw std::runtime_error("unknown errno name " + name);
}

std::string to_hex(const std::uint8_t* data, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

void load_scenario_locked(Sim& s, const json& scenario) {
    if (!scenario.is_object())
        throw std::runtime_error("a scenario is a JSON object");
    // Everything is read before anything changes, so a bad scenario leaves the state as it was.
    std::vector<DeviceEntry> devices;
    // An empty "devices" array is honoured and means that no device is listed; only a missing key
    // gives the default pedal.
    if (auto it = scenario.find("devices"); it != scenario.end()) {
        for (std::size_t i = 0; i < it->size(); ++i)
            devices.push_back(parse_device(i, scenario, (*it)[i]));
    } else {
        devices.push_back(default_pedal(0, pedal_config(scenario, json::object())));
    }
    InputConfig input = parse_input(scenario.value("input", json::object()));
    std::vector<Fault> faults;
    for (const auto& f : scenario.value("faults", json::array()))
        faults.push_back(parse_fault(f));
    const auto latency = std::chrono::microseconds(scenario.value("latency_us", 0));
    const bool keep_calls = scenario.value("record", false);

    // Old handles stay in the list but go stale, because their device index would otherwise point
    // into the new device list. The record file, the start time and the handle counter are left
    // alone, so times and handle numbers run on across resets.
    for (auto& h : s.handles)
        h->stale = true;
    s.devices = std::move(devices);
    s.input = input;
    s.faults = std::move(faults);
    s.latency = latency;
    s.keep_calls = keep_calls;
    s.calls.clear();
    s.overlaps = 0;
    s.global_error.reset();
    s.flash_state_applied.clear();
}

Sim& sim() {
    // Never destroyed: threads of the program may still call in while the process exits.
    static Sim* const state = [] {
        auto* s = new Sim();
        if (const char* rec = std::getenv("HVN_PEDAL_SIM_RECORD"); rec != nullptr && *rec != '\0') {
            // Opened for appending, so runs that share the file add to it. If it can't be opened,
            // the simulator warns and runs on without it.
            s->record_file = std::fopen(rec, "a");
            if (s->record_file == nullptr)
                std::fprintf(stderr, "hvn_pedal_sim: cannot write the record %s: %s\n", rec,
                             std::strerror(errno));
        }
        try {
            // No lock is needed here: other threads wait in the static's initialisation until this
            // returns. For the same reason nothing called from here may call sim() again.
            load_scenario_locked(*s, load_env_scenario());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "hvn_pedal_sim: bad scenario in HVN_PEDAL_SIM: %s\n", e.what());
            std::abort();
        }
        return s;
    }();
    return *state;
}

// Returns a copy of the first fault that is due and updates the stored one. With skip 1 and times
// 1, the first matching call only lowers skip, the second gets the fault and brings times to 0,
// and the third passes it by. A negative times is never lowered, so that fault goes on.
std::optional<Fault> take_fault(Sim& s, const std::string& op, int report, std::size_t device) {
    std::optional<Fault> taken;
    for (auto& f : s.faults) {
        // Once one fault is taken, those after it are left untouched for this call: neither their
        // skip nor their times moves.
        if (taken || !f.armed || f.op != op || (f.report >= 0 && f.report != report) ||
            (f.device >= 0 && static_cast<std::size_t>(f.device) != device) || f.times == 0)
            continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.times > 0)
            --f.times;
        taken = f;
    }
    // The call that arms a fault is not yet one it counts.
    for (auto& f : s.faults)
        if (!f.armed && f.after_op == op && (f.after_report < 0 || f.after_report == report))
            f.armed = true;
    return taken;
}

void unplug_locked(Sim& s, std::size_t device, const Fault& fault) {
    if (device >= s.devices.size())
        return;
    DeviceEntry& d = s.devices[device];
    d.disconnected = true;
    // For a lasting unplug the device's flag is enough. With a replug that flag is cleared later,
    // so the handles open now must be marked stale to stay dead.
    if (fault.replug_ms <= 0)
        return;
    d.replug_at = Clock::now() + std::chrono::milliseconds(fault.replug_ms);
    for (auto& h : s.handles)
        if (h->device == device)
            h->stale = true;
}

void replug_due_locked(Sim& s) {
    const auto now = Clock::now();
    for (auto& d : s.devices)
        if (d.replug_at && *d.replug_at <= now) {
            // The time is dropped once used, so that it can't undo a later unplug.
            d.disconnected = false;
            d.replug_at.reset();
        }
}

// The old value of the active count tells whether another call is still inside this handle; only
// the later of two such calls is marked as the overlap. This runs without the mutex, which is why
// both counters are atomic. Calls without a handle are not tracked.
CallScope::CallScope(const char* function, hid_device_* handle, std::size_t length)
    : function_(function), handle_(handle), length_(length), start_(Clock::now()) {
    if (handle_ != nullptr && handle_->active.fetch_add(1) > 0) {
        overlap_ = true;
        ++sim().overlaps;
        std::fprintf(stderr, "hvn_pedal_sim: %s overlaps another call on handle %d\n", function_,
                     handle_->id);
    }
}

// A scope left early, by a return or an exception, is recorded with result -1, and the handle's
// busy count is still given back.
CallScope::~CallScope() {
    if (!finished_)
        finish(-1);
}

void CallScope::set_data(const std::uint8_t* data, std::size_t n) {
    if (data != nullptr)
        bytes_.assign(reinterpret_cast<const char*>(data), n);
    else
        bytes_.clear();
}

// Hands the result back unchanged, so a caller can return it directly. Call it at most once per
// scope, since each run lowers the handle's busy count and moves the bytes out.
long long CallScope::finish(long long result) {
    finished_ = true;
    const auto end = Clock::now();
    // Given back before waiting for the mutex, so that the wait is not taken for an overlap. The
    // end time is read earlier for the same reason.
    if (handle_ != nullptr)
        handle_->active.fetch_sub(1);
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    if (!s.keep_calls && s.record_file == nullptr)
        return result;
    KeptCall k;
    k.function = function_;
    k.start_us = micros_since(s.start, start_);
    k.end_us = micros_since(s.start, end);
    k.thread = thread_id();
    k.handle = handle_ != nullptr ? handle_->id : 0;
    k.length = length_;
    k.timeout_ms = timeout_ms_;
    k.report_id = report_id_;
    k.bytes = std::move(bytes_);
    k.result = result;
    // The error is read at this point, so the call must have set or cleared it before finishing.
    const auto& error = handle_ != nullptr ? handle_->error : s.global_error;
    if (error)
        k.error = *error;
    k.overlap = overlap_;
    // Must come before the move into calls below, which empties k.
    if (s.record_file != nullptr)
        write_record_line(s, record_of(k));
    if (s.keep_calls) {
        // A long run that asked for the record would grow without bound; tests stay far below.
        if (s.calls.size() >= 200'000)
            s.calls.erase(s.calls.begin(), s.calls.begin() + 100'000);
        s.calls.push_back(std::move(k));
    }
    return result;
}

// --- the control interface

void reset(std::string_view scenario_json) {
    // Parsed before the state is touched or locked, so malformed text throws with nothing changed.
    const json scenario = json::parse(scenario_json);
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    load_scenario_locked(s, scenario);
    // Wakes threads waiting for input, whose handles have just gone stale.
    s.input_cv.notify_all();
}

std::vector<CallRecord> calls() {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    std::vector<CallRecord> out;
    out.reserve(s.calls.size());
    for (const KeptCall& k : s.calls)
        out.push_back(record_of(k));
    return out;
}

// Drops the kept calls only; the overlap count runs on until the next reset.
void clear_calls() {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
}

std::size_t overlaps() {
    return sim().overlaps.load();
}

// A handle on a device unplugged for good still counts until it is closed, because only the device
// carries that mark.
std::size_t open_handles() {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    std::size_t n = 0;
    for (const auto& h : s.handles)
        n += !h->closed && !h->stale;
    return n;
}

void queue_input(const std::vector<std::uint8_t>& report, std::size_t device) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    for (auto& h : s.handles)
        if (!h->closed && !h->stale && h->device == device)
            h->input.push_back(report);
    s.input_cv.notify_all();
}

// Adds up the queues of all live handles on the device: one report queued while two handles are
// open counts as 2.
std::size_t queued_input(std::size_t device) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    std::size_t n = 0;
    for (const auto& h : s.handles)
        if (!h->closed && !h->stale && h->device == device)
            n += h->input.size();
    return n;
}

std::vector<std::uint8_t> report(std::uint8_t id, std::size_t device) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    return device < s.devices.size() ? s.devices[device].model.stored(id) : Bytes{};
}

void set_report(std::uint8_t id, const std::vector<std::uint8_t>& bytes, std::size_t device) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    if (device < s.devices.size())
        s.devices[device].model.store(id, bytes);
}

// Sets no replug time and leaves the handles unmarked. The wake-up lets threads waiting for input
// notice the unplug.
void disconnect(std::size_t device) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    if (device < s.devices.size())
        s.devices[device].disconnected = true;
    s.input_cv.notify_all();
}

} // namespace hvn::pedal_sim
