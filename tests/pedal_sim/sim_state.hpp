#pragma once
// The simulator's process-wide state: the listed devices with their pedal models, the open
// handles, scripted faults and the record of calls.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hidapi.h>

#include "pedal_model.hpp"
#include "pedal_sim_control.hpp"

// The library's opaque device type: one open handle of the simulator. Handles are never freed
// (a stale pointer must fail, not crash), so they stay reachable until the process ends.
struct hid_device_ {
    int id = 0;
    std::size_t device = 0;
    bool closed = false;
    bool stale = false; // opened before a reset
    bool nonblocking = false;
    std::atomic<int> active{0};
    std::deque<hvn::pedal_sim::Bytes> input;
    hvn::pedal_sim::Clock::time_point next_due{};
    std::optional<std::wstring> error; // none: "Success"
    hid_device_info* info = nullptr;
};

namespace hvn::pedal_sim {

struct DeviceEntry {
    explicit DeviceEntry(PedalModel m) : model(std::move(m)) {}
    std::uint16_t vid = 0x0483;
    std::uint16_t pid = 0xA575;
    std::optional<std::wstring> manufacturer;
    std::optional<std::wstring> product;
    std::optional<std::wstring> serial;
    std::string path;
    int interface_number = 1;
    unsigned short release = 0x0100;
    bool pedal = true;
    int open_errno = 0;
    bool disconnected = false;
    // An unplug for a while: the device is listed again at this time, its state kept.
    std::optional<Clock::time_point> replug_at;
    PedalModel model;
};

struct InputConfig {
    enum class Mode { stream, per_live_read, on_wait, none } mode = Mode::stream;
    std::chrono::microseconds interval{2000};
    int count = 1;
    std::size_t length = 7;
    std::uint8_t report_id = 0x01;
};

struct Fault {
    std::string op;
    int report = -1; // -1: any
    int device = -1;
    std::string kind;
    int skip = 0;
    int times = 1; // -1: always
    int error_number = 0;
    std::size_t length = 0;
    int id = 0x01;
    int ms = 0;
    int replug_ms = 0; // "disconnect": plugged back in this long after, 0: for good
    // Armed only once a call of this op (and report, when >= 0) has been made; skip counts from
    // then.
    std::string after_op;
    int after_report = -1;
    bool armed = true;
};

// A call as it is kept: the fields of a CallRecord, with the bytes and the error text as the call
// left them. The texts of a CallRecord are made only when the record is read, so that a call costs
// little more than a copy of its bytes.
struct KeptCall {
    const char* function = "";
    std::int64_t start_us = 0;
    std::int64_t end_us = 0;
    long thread = 0;
    int handle = 0;
    std::size_t length = 0;
    int timeout_ms = 0;
    int report_id = -1;
    std::string bytes;
    std::wstring error;
    long long result = 0;
    bool overlap = false;
};

struct Sim {
    std::mutex mutex;
    std::condition_variable input_cv;
    std::vector<DeviceEntry> devices;
    std::vector<std::unique_ptr<hid_device_>> handles;
    std::vector<Fault> faults;
    InputConfig input;
    std::chrono::microseconds latency{0};
    bool keep_calls = false;
    std::deque<KeptCall> calls;
    std::atomic<std::size_t> overlaps{0};
    std::optional<std::wstring> global_error;
    std::FILE* record_file = nullptr;
    Clock::time_point start = Clock::now();
    int next_handle = 1;
    // The flash state file's text last applied (flash_state.hpp); a reset forgets it.
    std::string flash_state_applied;
};

// The state, loaded on first use from HVN_PEDAL_SIM (or the default).
Sim& sim();
// Builds the state from a scenario; the caller holds the mutex.
void load_scenario_locked(Sim& s, const nlohmann::json& scenario);

// The first fault for this call, with its counters advanced; the caller holds the mutex.
std::optional<Fault> take_fault(Sim& s, const std::string& op, int report, std::size_t device);

// Unplugs a device as a "disconnect" fault says: for good, or until its replug time. Handles open
// now stay dead either way, as after a real unplug. The caller holds the mutex.
void unplug_locked(Sim& s, std::size_t device, const Fault& fault);
// Lists again the devices whose replug time has come; the caller holds the mutex.
void replug_due_locked(Sim& s);

// One call on the record: marks the handle busy (noting an overlap), and on finish writes the
// record line.
class CallScope {
public:
    CallScope(const char* function, hid_device_* handle, std::size_t length);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    void set_data(const std::uint8_t* data, std::size_t n);
    void set_timeout(int milliseconds) { timeout_ms_ = milliseconds; }
    void set_report_id(int id) { report_id_ = id; }
    long long finish(long long result);

private:
    const char* function_;
    hid_device_* handle_;
    std::size_t length_;
    std::string bytes_;
    int timeout_ms_ = 0;
    int report_id_ = -1;
    Clock::time_point start_;
    bool overlap_ = false;
    bool finished_ = false;
};

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& text);
int errno_from_name(const std::string& name);
std::string to_hex(const std::uint8_t* data, std::size_t n);

} // namespace hvn::pedal_sim
