// The HID library's C functions over the simulated devices, with the behaviour and texts of the
// hidraw backend of version 0.13.1.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <thread>

#include "sim_state.hpp"

using namespace hvn::pedal_sim;

// Stands in for the HID library: programs call the usual C functions and get answers from the
// devices held in the shared Sim. Most calls open a CallScope, lock the Sim's mutex, apply a
// scripted fault if one is due, and hand their result to the scope. Feature and read calls lock
// twice, first to take the fault and then to act, and sleep in between with the mutex free.
// Handles stay owned by the Sim, and closing one merely marks it. Error texts are kept per handle,
// or globally for calls without one, until hid_error fetches them.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Builds texts such as "ioctl (GFEATURE): Broken pipe", from the prefix and the system's wording
// for EPIPE.
std::wstring error_text(const char* prefix, int error_number) {
    return widen(std::string(prefix) + std::strerror(error_number));
}

constexpr const wchar_t* disconnected_read_text =
    L"hid_read_timeout: unexpected poll error (device disconnected)";

// True when the handle can no longer reach its device. The index is compared with the device count
// before it is used, so a handle that outlived its device list isn't followed. The caller holds
// the mutex.
bool gone(const Sim& s, const hid_device_* h) {
    return h->stale || h->closed || h->device >= s.devices.size() ||
           s.devices[h->device].disconnected;
}

// The memory comes from calloc, strdup and wcsdup because free_info gives it back with free. The
// zeroed block leaves next null, so a single entry is already a complete list, and a string the
// device lacks stays null.
hid_device_info* make_info(const DeviceEntry& d) {
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(d.path.c_str());
    info->vendor_id = d.vid;
    info->product_id = d.pid;
    info->serial_number = d.serial ? wcsdup(d.serial->c_str()) : nullptr;
    info->release_number = d.release;
    info->manufacturer_string = d.manufacturer ? wcsdup(d.manufacturer->c_str()) : nullptr;
    info->product_string = d.product ? wcsdup(d.product->c_str()) : nullptr;
    info->usage_page = 0x01;
    info->usage = 0x04;
    info->interface_number = d.interface_number;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

// Frees one entry and doesn't follow next, so whoever walks a list must save that pointer first.
// Strings that are null need no test, as free ignores them.
void free_info(hid_device_info* d) {
    std::free(d->path);
    std::free(d->serial_number);
    std::free(d->manufacturer_string);
    std::free(d->product_string);
    std::free(d);
}

// Puts the axes as they are at time t behind the report ID, low byte first, so 0x1234 becomes 34
// 12. The result is then padded with zeros or cut to the configured length.
Bytes make_input_report(const Sim& s, const DeviceEntry& d, Clock::time_point t) {
    const auto axes = d.model.axes(t);
    Bytes full = {s.input.report_id};
    for (std::uint16_t a : axes) {
        full.push_back(static_cast<std::uint8_t>(a & 0xFF));
        full.push_back(static_cast<std::uint8_t>(a >> 8));
    }
    full.resize(s.input.length, 0);
    return full;
}

void push_input(hid_device_* h, Bytes report) {
    h->input.push_back(std::move(report));
    // The kernel keeps at most 64 reports per reader and drops the oldest.
    while (h->input.size() > 64)
        h->input.pop_front();
}

// Queues the reports a streaming pedal has sent since the last look.
void refill_locked(Sim& s, hid_device_* h, Clock::time_point now) {
    const DeviceEntry& d = s.devices[h->device];
    if (s.input.mode != InputConfig::Mode::stream || !d.pedal)
        return;
    // After a long pause only the newest reports would survive the queue's limit, so the schedule
    // jumps ahead. Starting 63 intervals back, the loop makes 64 reports, the last one due right
    // now.
    if (now - h->next_due > 64 * s.input.interval)
        h->next_due = now - 63 * s.input.interval;
    // next_due moves by whole intervals and isn't set to the current time, so late calls don't
    // shift the rhythm, and each report carries the axes of its own due time. The interval has to
    // be above zero for this loop to end.
    while (h->next_due <= now) {
        push_input(h, make_input_report(s, d, h->next_due));
        h->next_due += s.input.interval;
    }
}

// Has to be called without the mutex, since it may sleep for long and other threads should get on
// meanwhile. A delay fault is added to the general latency.
void wait_out(const std::optional<Fault>& fault, std::chrono::microseconds latency) {
    if (fault && fault->kind == "delay")
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->ms));
    if (latency.count() > 0)
        std::this_thread::sleep_for(latency);
}

hid_device* open_path_locked(Sim& s, const char* path) {
    s.global_error.reset();
    // A device whose time to come back has arrived must be present again before the search, or
    // this open would miss it.
    replug_due_locked(s);
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        DeviceEntry& d = s.devices[i];
        if (d.disconnected || d.path != path)
            continue;
        int error_number = d.open_errno;
        // The fault is taken once the path has matched, so opening another path doesn't use it up.
        // Its error number replaces the one configured for the device.
        if (auto fault = take_fault(s, "open", -1, i); fault && fault->kind == "fail")
            error_number = fault->error_number;
        if (error_number != 0)
            break;
        auto h = std::make_unique<hid_device_>();
        h->id = s.next_handle++;
        h->device = i;
        // A stream starts one interval after opening, so a new handle has no backlog.
        h->next_due = Clock::now() + s.input.interval;
        h->info = make_info(d);
        // The Sim owns the handle and the caller gets a bare pointer. As the list holds
        // unique_ptr, that pointer stays valid while the list grows.
        s.handles.push_back(std::move(h));
        return s.handles.back().get();
    }
    // Reached when nothing was opened. ENOENT stands if no connected device has the path;
    // otherwise the device was there but refused, and the text uses its open_errno, or EACCES if
    // that is zero.
    int error_number = ENOENT;
    for (const auto& d : s.devices)
        if (!d.disconnected && d.path == path)
            error_number = d.open_errno != 0 ? d.open_errno : EACCES;
    s.global_error = widen(std::string("Failed to open a device with path '") + path +
                           "': " + std::strerror(error_number));
    return nullptr;
}

// Returns the number of bytes copied, 0 when the time ran out, or -1 with the handle's error set.
// The lock comes in held and is held again on return, but is released while waiting, so the state
// has to be looked at afresh on each pass.
int read_locked(Sim& s, std::unique_lock<std::mutex>& lock, hid_device_* h, unsigned char* data,
                std::size_t length, int milliseconds, const std::optional<Fault>& fault) {
    if (gone(s, h)) {
        h->error = disconnected_read_text;
        return -1;
    }
    if (fault && fault->kind == "fail") {
        h->error = widen(std::strerror(fault->error_number));
        return -1;
    }
    auto now = Clock::now();
    const auto wait_start = now;
    // A negative timeout means waiting without limit, written as the latest time the clock can
    // hold.
    const auto deadline =
        milliseconds < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(milliseconds);
    bool waited_report = false;
    for (;;) {
        refill_locked(s, h, now);
        // In this mode a call that is willing to wait gets one report, 1 ms after it started. A
        // poll with timeout 0 never produces one.
        if (s.input.mode == InputConfig::Mode::on_wait && !waited_report && milliseconds != 0 &&
            now >= wait_start + std::chrono::milliseconds(1)) {
            push_input(h, make_input_report(s, s.devices[h->device], now));
            waited_report = true;
        }
        // Checked again because another thread may have closed or unplugged the device during the
        // wait below. It comes before the queue, so reports still queued are not handed out after
        // that.
        if (gone(s, h)) {
            h->error = disconnected_read_text;
            return -1;
        }
        if (!h->input.empty()) {
            Bytes report = std::move(h->input.front());
            h->input.pop_front();
            // A buffer smaller than the report gets the front part. The rest is lost, as the
            // report has already left the queue.
            std::size_t n = std::min(length, report.size());
            if (fault && fault->kind == "short")
                n = std::min(n, fault->length);
            std::memcpy(data, report.data(), n);
            return static_cast<int>(n);
        }
        // Tested after the queue, so a call with timeout 0 still receives a report that is already
        // there.
        if (now >= deadline)
            return 0;
        // Sleeps until whichever comes first: the deadline, the next stream report or the 1 ms
        // mark. With a report due in 4 ms and 100 ms left, it wakes after 4 ms.
        auto next = deadline;
        if (s.input.mode == InputConfig::Mode::stream && s.devices[h->device].pedal)
            next = std::min(next, h->next_due);
        if (s.input.mode == InputConfig::Mode::on_wait && !waited_report)
            next = std::min(next, wait_start + std::chrono::milliseconds(1));
        // Gives up the mutex while it sleeps. Waking too early does no harm, because the loop then
        // finds nothing new and waits again.
        s.input_cv.wait_until(lock, next);
        now = Clock::now();
    }
}

} // namespace

SIM_EXPORT int hid_init(void) {
    Sim& s = sim();
    CallScope scope("hid_init", nullptr, 0);
    int result = 0;
    {
        std::lock_guard lock(s.mutex);
        s.global_error.reset();
        // The hidraw backend always starts; a scripted failure stands for one that does not.
        if (auto fault = take_fault(s, "init", -1, 0); fault && fault->kind == "fail") {
            s.global_error = L"Couldn't initialise the HID library";
            result = -1;
        }
    }
    return static_cast<int>(scope.finish(result));
}

SIM_EXPORT int hid_exit(void) {
    return 0;
}

SIM_EXPORT const struct hid_api_version* hid_version(void) {
    // Static, so the returned pointer stays valid after the call.
    static const hid_api_version version = {0, 13, 1};
    return &version;
}

SIM_EXPORT const char* hid_version_str(void) {
    return "0.13.1";
}

SIM_EXPORT struct hid_device_info* hid_enumerate(unsigned short vendor_id,
                                                 unsigned short product_id) {
    Sim& s = sim();
    CallScope scope("hid_enumerate", nullptr, 0);
    hid_device_info* root = nullptr;
    hid_device_info* last = nullptr;
    long long count = 0;
    {
        std::lock_guard lock(s.mutex);
        s.global_error.reset();
        replug_due_locked(s);
        if (auto fault = take_fault(s, "enumerate", -1, 0); fault && fault->kind == "fail") {
            s.global_error = L"Couldn't create udev context";
        } else {
            // An ID of zero matches any device, and entries are appended at the end, so the list
            // keeps the order of the devices.
            for (const auto& d : s.devices) {
                if (d.disconnected || (vendor_id != 0 && d.vid != vendor_id) ||
                    (product_id != 0 && d.pid != product_id))
                    continue;
                hid_device_info* info = make_info(d);
                (last ? last->next : root) = info;
                last = info;
                ++count;
            }
            // An empty result also sets an error text, so that a caller who gets null can ask
            // hid_error for the reason. The wording depends on whether a filter was given.
            if (root == nullptr)
                s.global_error =
                    vendor_id == 0 && product_id == 0
                        ? L"No HID devices found in the system."
                        : L"No HID devices with requested VID/PID found in the system.";
        }
    }
    // The scope is given the number of devices found, while the caller gets the list and has to
    // release it with hid_free_enumeration.
    scope.finish(count);
    return root;
}

// Needs no mutex: the entries are copies that belong to the caller. A null list is accepted and
// does nothing.
SIM_EXPORT void hid_free_enumeration(struct hid_device_info* devs) {
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        free_info(devs);
        devs = next;
    }
}

SIM_EXPORT hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                                const wchar_t* serial_number) {
    Sim& s = sim();
    CallScope scope("hid_open", nullptr, 0);
    hid_device* handle = nullptr;
    {
        std::lock_guard lock(s.mutex);
        s.global_error.reset();
        replug_due_locked(s);
        const DeviceEntry* found = nullptr;
        // Tells two failures apart: no device with these IDs, or such a device but with another
        // serial number.
        bool ids_match = false;
        for (const auto& d : s.devices) {
            if (d.disconnected || (vendor_id != 0 && d.vid != vendor_id) ||
                (product_id != 0 && d.pid != product_id))
                continue;
            ids_match = true;
            // Without a serial number the first match wins. A device that has no serial can't
            // satisfy a request for one.
            if (serial_number == nullptr || (d.serial && *d.serial == serial_number)) {
                found = &d;
                break;
            }
        }
        if (found != nullptr)
            handle = open_path_locked(s, found->path.c_str());
        else if (!ids_match)
            s.global_error = vendor_id == 0 && product_id == 0
                                 ? L"No HID devices found in the system."
                                 : L"No HID devices with requested VID/PID found in the system.";
        else
            s.global_error = L"Device with requested VID/PID/(SerialNumber) not found";
    }
    scope.finish(handle != nullptr ? handle->id : 0);
    return handle;
}

SIM_EXPORT hid_device* hid_open_path(const char* path) {
    Sim& s = sim();
    CallScope scope("hid_open_path", nullptr, 0);
    hid_device* handle = nullptr;
    {
        std::lock_guard lock(s.mutex);
        handle = open_path_locked(s, path);
    }
    scope.finish(handle != nullptr ? handle->id : 0);
    return handle;
}

// Marks the handle and empties its queue but doesn't free it. A later call on the same pointer
// therefore finds it gone and reports an error instead of touching released memory.
SIM_EXPORT void hid_close(hid_device* dev) {
    if (dev == nullptr)
        return;
    Sim& s = sim();
    CallScope scope("hid_close", dev, 0);
    {
        std::lock_guard lock(s.mutex);
        dev->closed = true;
        dev->input.clear();
    }
    scope.finish(0);
}

namespace {

// The fault scripted for a feature-report call, after the call's time has passed.
std::optional<Fault> feature_fault(Sim& s, hid_device* dev, const char* op,
                                   const unsigned char* data, size_t length) {
    std::optional<Fault> fault;
    {
        std::lock_guard lock(s.mutex);
        dev->error.reset();
        // No fault is used up by a call that fails anyway, on a lost device or an empty buffer.
        // The length test also protects the access to data[0].
        if (!gone(s, dev) && length > 0)
            fault = take_fault(s, op, data[0], dev->device);
    }
    wait_out(fault, s.latency);
    return fault;
}

// The failures a feature-report call shares, with the mutex held: an unplugged device, an empty
// buffer, a scripted failure. Sets the error text and answers true for any of them.
bool feature_call_failed(Sim& s, hid_device* dev, const std::optional<Fault>& fault, size_t length,
                         const char* prefix) {
    // Unplugs before the test below, so the call that carries the fault can already fail with
    // ENODEV itself.
    if (fault && fault->kind == "disconnect")
        unplug_locked(s, dev->device, *fault);
    if (gone(s, dev))
        dev->error = error_text(prefix, ENODEV);
    else if (length == 0)
        dev->error = error_text(prefix, EINVAL);
    else if (fault && fault->kind == "fail")
        dev->error = error_text(prefix, fault->error_number);
    else
        return false;
    return true;
}

} // namespace

// On entry data[0] names the report wanted; on success the buffer is overwritten with the answer,
// ID byte included. Returns the number of bytes copied, or -1.
SIM_EXPORT int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    Sim& s = sim();
    CallScope scope("hid_get_feature_report", dev, length);
    if (length > 0)
        scope.set_report_id(data[0]);
    const std::optional<Fault> fault = feature_fault(s, dev, "get", data, length);
    int result = -1;
    {
        std::lock_guard lock(s.mutex);
        if (!feature_call_failed(s, dev, fault, length, "ioctl (GFEATURE): ")) {
            DeviceEntry& d = s.devices[dev->device];
            // Kept aside because the copy below, or a wrong_id fault, replaces data[0], and the
            // test for report 0x02 needs the ID that was asked for.
            const std::uint8_t id = data[0];
            // A device that isn't a pedal has no feature reports, and is treated like a report the
            // model doesn't answer: both fail with EPIPE.
            auto answer = d.pedal ? d.model.get(id, Clock::now()) : std::nullopt;
            if (!answer) {
                dev->error = error_text("ioctl (GFEATURE): ", EPIPE);
            } else {
                std::size_t n = std::min(length, answer->size());
                if (fault && fault->kind == "short")
                    n = std::min(n, fault->length);
                std::memcpy(data, answer->data(), n);
                // Swapped in after the copy, so the caller sees a false ID in front of the true
                // contents while the model stays unchanged.
                if (fault && fault->kind == "wrong_id" && n > 0)
                    data[0] = static_cast<unsigned char>(fault->id);
                // In this mode reading report 0x02 is what produces input: each successful read
                // queues count reports on this handle for hid_read_timeout to fetch.
                if (id == 0x02 && s.input.mode == InputConfig::Mode::per_live_read)
                    for (int i = 0; i < s.input.count; ++i)
                        push_input(dev, make_input_report(s, d, Clock::now()));
                result = static_cast<int>(n);
            }
        }
    }
    // After a failure just the first byte is passed on, the requested ID, since nothing was read
    // into the rest. With an empty buffer that comes to no bytes.
    scope.set_data(data, result > 0 ? static_cast<std::size_t>(result)
                                    : std::min<std::size_t>(length, 1));
    return static_cast<int>(scope.finish(result));
}

SIM_EXPORT int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    Sim& s = sim();
    CallScope scope("hid_send_feature_report", dev, length);
    if (length > 0)
        scope.set_report_id(data[0]);
    // Handed over before the outcome is known, so the bytes of a failed send are available to the
    // scope as well.
    scope.set_data(data, length);
    const std::optional<Fault> fault = feature_fault(s, dev, "send", data, length);
    int result = -1;
    {
        std::lock_guard lock(s.mutex);
        if (!feature_call_failed(s, dev, fault, length, "ioctl (SFEATURE): ")) {
            DeviceEntry& d = s.devices[dev->device];
            // The model isn't changed and no error is set. Without a length in the fault, one byte
            // less than asked is reported, 103 for 104. The length can't be zero here, as that
            // case has failed above.
            if (fault && fault->kind == "short") {
                // Part of the report went out; the library's text stays "Success".
                result = static_cast<int>(fault->length != 0 ? fault->length : length - 1);
            } else if (d.pedal && d.model.set(data, length)) {
                result = static_cast<int>(length);
            } else {
                dev->error = error_text("ioctl (SFEATURE): ", EPIPE);
            }
        }
    }
    return static_cast<int>(scope.finish(result));
}

// Returns the bytes read, 0 on timeout or -1. The scripted delay and the latency pass before the
// timeout starts to count, so a call can take longer than milliseconds.
SIM_EXPORT int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                int milliseconds) {
    Sim& s = sim();
    CallScope scope("hid_read_timeout", dev, length);
    scope.set_timeout(milliseconds);
    std::optional<Fault> fault;
    {
        std::lock_guard lock(s.mutex);
        dev->error.reset();
        if (!gone(s, dev))
            fault = take_fault(s, "read", -1, dev->device);
    }
    wait_out(fault, s.latency);
    int result;
    {
        // A unique_lock, because read_locked has to release the mutex while it waits for input.
        std::unique_lock lock(s.mutex);
        if (fault && fault->kind == "disconnect")
            unplug_locked(s, dev->device, *fault);
        result = read_locked(s, lock, dev, data, length, milliseconds, fault);
    }
    // On a timeout or failure no data is noted, because the buffer then holds nothing that was
    // read.
    scope.set_data(data, result > 0 ? static_cast<std::size_t>(result) : 0);
    return static_cast<int>(scope.finish(result));
}

// Adds nothing of its own to a timed read: a nonblocking handle polls with 0, another one waits
// without limit with -1.
SIM_EXPORT int hid_read(hid_device* dev, unsigned char* data, size_t length) {
    return hid_read_timeout(dev, data, length, dev->nonblocking ? 0 : -1);
}

SIM_EXPORT int hid_set_nonblocking(hid_device* dev, int nonblock) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    dev->nonblocking = nonblock != 0;
    return 0;
}

// An output report is accepted in full and then dropped; it doesn't touch the pedal's model. The
// one failure is a device that is gone.
SIM_EXPORT int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    Sim& s = sim();
    CallScope scope("hid_write", dev, length);
    scope.set_data(data, length);
    int result;
    {
        std::lock_guard lock(s.mutex);
        if (gone(s, dev)) {
            dev->error = widen(std::strerror(ENODEV));
            result = -1;
        } else {
            dev->error.reset();
            result = static_cast<int>(length);
        }
    }
    return static_cast<int>(scope.finish(result));
}

// Sets an error on each call, ENODEV for a lost device and EPIPE otherwise, and leaves the buffer
// untouched.
SIM_EXPORT int hid_get_input_report(hid_device* dev, unsigned char*, size_t length) {
    Sim& s = sim();
    CallScope scope("hid_get_input_report", dev, length);
    {
        std::lock_guard lock(s.mutex);
        dev->error = error_text("ioctl (GINPUT): ", gone(s, dev) ? ENODEV : EPIPE);
    }
    return static_cast<int>(scope.finish(-1));
}

// The entry was made when the handle was opened and belongs to it, so the caller must not free it.
// It can still be read after the device has been unplugged.
SIM_EXPORT struct hid_device_info* hid_get_device_info(hid_device* dev) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    dev->error.reset();
    return dev->info;
}

namespace {

// Shared by the three string getters, which choose the field through a member pointer. A string
// the device lacks gives an empty text and success, not an error.
int copy_string(hid_device* dev, wchar_t* string, size_t maxlen, wchar_t* hid_device_info::*field) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    if (string == nullptr || maxlen == 0) {
        dev->error = L"Zero buffer/length";
        return -1;
    }
    dev->error.reset();
    const wchar_t* value = dev->info->*field;
    if (value != nullptr) {
        // wcsncpy writes no terminator when the text fills the buffer, so the last place is set by
        // hand: with maxlen 4, "Pedal" becomes "Ped".
        std::wcsncpy(string, value, maxlen);
        string[maxlen - 1] = L'\0';
    } else {
        string[0] = L'\0';
    }
    return 0;
}

} // namespace

SIM_EXPORT int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copy_string(dev, string, maxlen, &hid_device_info::manufacturer_string);
}

SIM_EXPORT int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copy_string(dev, string, maxlen, &hid_device_info::product_string);
}

SIM_EXPORT int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copy_string(dev, string, maxlen, &hid_device_info::serial_number);
}

SIM_EXPORT int hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
    Sim& s = sim();
    std::lock_guard lock(s.mutex);
    dev->error = L"hid_get_indexed_string: not supported by hidraw";
    return -1;
}

// A null handle asks for the global text, which open and enumerate calls set. The pointer leads
// into the stored string, so it should be used before a further call changes that error. This
// function doesn't clear the error, so asking twice gives the same text.
SIM_EXPORT const wchar_t* hid_error(hid_device* dev) {
    Sim& s = sim();
    CallScope scope("hid_error", dev, 0);
    const wchar_t* text;
    {
        std::lock_guard lock(s.mutex);
        const auto& error = dev != nullptr ? dev->error : s.global_error;
        text = error ? error->c_str() : L"Success";
    }
    scope.finish(0);
    return text;
}
