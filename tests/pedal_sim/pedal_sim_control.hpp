#pragma once
// In-process control of the simulated pedal, for tests and benchmarks that link the simulator in
// place of the HID library. Product code never uses it.
//
// A scenario is a JSON object; every key is optional. Without one (and without HVN_PEDAL_SIM
// naming a scenario file) there is one pedal 0483:A575 in its default state.
//   "devices":  [{"vid": 1155 or "0x0483", "pid": ..., "manufacturer": text or null,
//                 "product": ..., "serial": ..., "path": "/dev/hidraw0", "interface": 1,
//                 "pedal": true (false: a HID device that stalls every report),
//                 "open_error": "EACCES" (opening it fails with that error),
//                 "manufacturer_codes": [code points] (a string that is not valid text),
//                 and any pedal key below, for that device only}]
//   "firmware": "current" | "old" (old: no reports 0x05, 0x06, 0x07, 0x08, 0x0A)
//   "reports":  {"0x07": "07 01 ..."}   answers given byte for byte
//   "absent":   ["0x08"]                reports the pedal stalls
//   "live":     {"ch1": n, "ch2": n, "ch3": n}   fixed raw readings (default: moving)
//   "input":    {"mode": "stream" (one report every interval_ms, default 2) |
//                         "per_live_read" (count reports queued by each read of report 0x02) |
//                         "on_wait" (a report comes 1 ms into any wait, none queued) |
//                         "none", "interval_ms": 2, "count": 1, "length": 7, "report_id": 1}
//   "faults":   [{"op": "send" | "get" | "read" | "open" | "enumerate" | "init",
//                 "report": "0x21", "device": 0,
//                 "kind": "fail" | "short" | "wrong_id" | "delay" | "disconnect",
//                 "skip": 0, "times": 1 (-1: always), "errno": "EPIPE", "length": n,
//                 "id": n, "ms": n,
//                 "replug_ms": n  ("disconnect": listed again n ms later, its state kept;
//                                  handles opened before stay dead),
//                 "after": {"op": ..., "report": ...}  (armed by the first such call;
//                                  "skip" counts from then)}]
//   "latency_us": 0   time every call on a handle takes
//   "record": true    keep the calls for calls() below (without it nothing is kept: a long run
//                     with the simulated pedal would only grow)
// HVN_PEDAL_SIM_RECORD names a file that receives one JSON line per call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define HVN_PEDAL_SIM_API __attribute__((visibility("default")))

namespace hvn::pedal_sim {

struct CallRecord {
    std::string function;      // e.g. "hid_send_feature_report"
    std::int64_t start_us = 0; // since the simulator started
    std::int64_t end_us = 0;
    long thread = 0;
    int handle = 0;         // 0: a call without a device
    std::size_t length = 0; // the buffer or report length given
    int timeout_ms = 0;     // hid_read_timeout only
    int report_id = -1;     // feature reports: byte 0 as the caller gave it
    std::string data_hex;   // bytes sent, or bytes received (lower-case hex)
    long long result = 0;
    std::string error;    // the error text the call left, empty when none
    bool overlap = false; // another call on the same handle was running
};

// Replaces devices, handles, faults and recorded calls by those of a scenario (JSON text; "{}" is
// the default). Handles open before the reset fail from then on as if unplugged.
HVN_PEDAL_SIM_API void reset(std::string_view scenario_json = "{}");
template <class Json> void reset_with(const Json& scenario) {
    reset(scenario.dump());
}

HVN_PEDAL_SIM_API std::vector<CallRecord> calls();
HVN_PEDAL_SIM_API void clear_calls();
// Calls that began while another call on the same handle was running, since the last reset.
HVN_PEDAL_SIM_API std::size_t overlaps();
HVN_PEDAL_SIM_API std::size_t open_handles();

// Input reports: queued on every open handle of the device.
HVN_PEDAL_SIM_API void queue_input(const std::vector<std::uint8_t>& report, std::size_t device = 0);
HVN_PEDAL_SIM_API std::size_t queued_input(std::size_t device = 0);

// The bytes the pedal keeps for a feature report (empty: it has none), and replacing them.
HVN_PEDAL_SIM_API std::vector<std::uint8_t> report(std::uint8_t id, std::size_t device = 0);
HVN_PEDAL_SIM_API void set_report(std::uint8_t id, const std::vector<std::uint8_t>& bytes,
                                  std::size_t device = 0);

// Unplugs a device: it is no longer listed and every call on its handles fails.
HVN_PEDAL_SIM_API void disconnect(std::size_t device = 0);

} // namespace hvn::pedal_sim
