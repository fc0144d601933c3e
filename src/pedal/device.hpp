#pragma once
// The pedal link: the one open HID device in `ConnectionState`, the frame in which every pedal
// command runs its exchange, and the feature-report operations those commands share.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "pedal/protocol.hpp"
#include "shell/command.hpp"
#include "shell/hid.hpp"

namespace hvn {

inline constexpr const char* device_log_target = "hvn_configurator_lib::device";

// A blocking mutex with a poison mark: a holder that leaves by an exception marks it, and from
// then on every attempt to take it fails. The mark is never cleared.
template <class T> class PoisonMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (owner_ == nullptr)
                return;
            if (std::uncaught_exceptions() > exceptions_)
                owner_->poisoned_.store(true);
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex* owner)
            : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        PoisonMutex* owner_;
        int exceptions_;
    };

    // Waits for the lock; none when it is poisoned.
    std::optional<Guard> lock() {
        mutex_.lock();
        if (poisoned_.load()) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }
    // None at once when the lock is held or poisoned.
    std::optional<Guard> try_lock() {
        if (!mutex_.try_lock())
            return std::nullopt;
        if (poisoned_.load()) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }
    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// Managed state of the pedal link, shared with the firmware flasher and the application-update
// restart. Dropping the device closes it.
struct ConnectionState {
    PoisonMutex<std::optional<hid::Device>> open_device;
    std::atomic<bool> firmware_update_running{false};
};

// A pedal closure's outcome: the JSON answer, or the error text.
using PedalOutcome = Result<json>;

using PedalClosure = std::function<PedalOutcome()>;

// Runs `closure` on the blocking pool and waits for it. A closure that throws, or one that never
// ran because the runtime stopped, answers "The pedal command did not finish: {}".
PedalOutcome run_blocking(App& app, PedalClosure closure);

// A pedal command: its body reads the arguments and either fails at once or gives the closure of
// its exchange. The closure runs on the blocking pool and answers the call from there, so the
// task that started it never waits on the pedal.
using PedalBody = std::function<Result<PedalClosure, json>(App&, const Call&)>;
Handler pedal_command(PedalBody body);

struct FrameTexts {
    std::string_view lock_failed;
    std::string_view not_connected;
};
inline constexpr FrameTexts standard_frame{"Failed to lock device", "Device not connected"};
inline constexpr FrameTexts live_frame{"Failed to lock mutex",
                                       "Device not connected. Call connect_device first."};

using Exchange = std::function<PedalOutcome(hid::Device&)>;
using SlotTest = std::function<Status()>;

// The frame of a pedal command: the slot test at once (unlogged; a failure answers without
// queueing anything), then one closure for the blocking pool: the device lock, the device test,
// and `exchange` with the lock held.
Result<PedalClosure, json> device_closure(App& app, Exchange exchange,
                                          const SlotTest& slot_test = {},
                                          FrameTexts texts = standard_frame);

// Waits between the sends of a report that the pedal did not take.
inline constexpr std::array<int, 3> resend_delays_ms = {250, 500, 1000};

// Sends a whole report (id in byte 0), resending up to three times; the error is the last send's.
Status send_feature_report_with_retry(hid::Device& device, std::span<const std::uint8_t> report);
// The same for a pedal write: a failure is answered as "<what>: <the error>" and that text is
// logged at error level on `log_target`.
Status send_write_report(hid::Device& device, std::span<const std::uint8_t> report,
                         const char* log_target, std::string_view what);

// One read of a feature report into a zeroed 256-byte buffer; the count includes the id.
struct FeatureRead {
    std::array<std::uint8_t, read_buffer_size> buffer{};
    std::size_t count = 0;
};
Result<FeatureRead> read_feature_report(hid::Device& device, std::uint8_t id);

// Byte 1 of a selector report, or the HID error text alone. The count is not tested.
Result<std::uint8_t> read_active_slot(hid::Device& device, std::uint8_t id);

// Reports that only newer firmware has: a HID error, a short answer or another id gives the
// report's "not supported" text.
Result<FirmwareInfo> read_firmware_info_report(hid::Device& device);
Result<std::optional<ReadingReference>> read_reading_reference_report(hid::Device& device);
Result<std::uint32_t> read_brake_zero_report(hid::Device& device);
Result<BrakeLinearization> read_brake_linearization_report(hid::Device& device);
Result<InputResponse> read_input_response_report(hid::Device& device);

} // namespace hvn
