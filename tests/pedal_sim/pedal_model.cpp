/*
 * Simulates the pedal as a map from report id to raw bytes, the id itself in byte 0 of the default
 * reports. The constructor fills the map with defaults and then applies the scenario's config;
 * set() replaces a report once its id, length and slot number pass. get() hands back stored bytes,
 * or builds report 0x02 from raw(), the sensor readings at the time the caller passes in. axes()
 * takes those same readings through the calibration and curve that reports 0x20 and 0x10 select,
 * looking them up on each call, so an accepted write changes the next axis values.
 */
#include "pedal_model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace hvn::pedal_sim {

namespace {

constexpr double pi = 3.14159265358979323846;

// Low byte first, as get_u16 reads it back. The caller makes sure that o + 1 lies inside the
// buffer.
void put_u16(Bytes& b, std::size_t o, std::uint16_t v) {
    b[o] = static_cast<std::uint8_t>(v & 0xFF);
    b[o + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(Bytes& b, std::size_t o, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        b[o + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::uint16_t get_u16(const Bytes& b, std::size_t o) {
    return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8));
}

// Assembled unsigned so that shifting into the top bit is well defined; the final cast brings back
// negative values.
std::int32_t get_i32(const Bytes& b, std::size_t o) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(b[o + i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

// Offsets (the reading at 0 %) and scales (the span to 100 %) of the default calibration, and the
// range the moving readings sweep: clutch, brake, throttle.
constexpr std::array<std::int32_t, 3> default_offsets = {9'150'000, 8'391'000, 8'980'000};
// Offset plus scale has to fit in 24 bits, because get() sends three bytes per channel: the brake
// tops out at 8,391,000 + 3,200,000 = 11,591,000, below 16,777,215.
constexpr std::array<std::int32_t, 3> default_scales = {2'350'000, 3'200'000, 2'600'000};

// Three offsets from byte 1, then three scales from byte 13, four bytes each, which fills the 25
// bytes exactly. axes() reads the same layout.
Bytes default_calibration(std::uint8_t slot) {
    Bytes b(25, 0);
    b[0] = static_cast<std::uint8_t>(0x20 + slot);
    for (std::size_t i = 0; i < 3; ++i) {
        put_u32(b, 1 + 4 * i, static_cast<std::uint32_t>(default_offsets[i]));
        put_u32(b, 13 + 4 * i, static_cast<std::uint32_t>(default_scales[i]));
    }
    return b;
}

// Point i of 17 on a straight line, 0 to 16 covering 0 to 65535: i = 8 gives 32767.5, rounded to
// 32768.
std::uint16_t linear_point(std::size_t i) {
    return static_cast<std::uint16_t>(std::lround(static_cast<double>(i) / 16.0 * 65535.0));
}

// Three blocks of 17 two-byte points start at bytes 2, 36 and 70 and end at byte 103. Byte 1 stays
// zero.
Bytes linear_curve(std::uint8_t slot) {
    Bytes b(104, 0);
    b[0] = static_cast<std::uint8_t>(0x10 + slot);
    for (std::size_t i = 0; i < 17; ++i) {
        put_u16(b, 2 + 2 * i, linear_point(i));
        put_u16(b, 36 + 2 * i, linear_point(i));
        put_u16(b, 70 + 2 * i, linear_point(i));
    }
    return b;
}

// The name has 16 bytes after the id; "Profile 10" takes ten, and the rest stay zero.
Bytes profile_name(std::uint8_t slot) {
    Bytes b(17, 0);
    b[0] = static_cast<std::uint8_t>(0x30 + slot);
    const std::string name = "Profile " + std::to_string(slot);
    std::copy(name.begin(), name.end(), b.begin() + 1);
    return b;
}

// The brake zero the pedal holds from the factory: the brake's calibrated 0 % reading.
constexpr std::int32_t default_brake_zero = default_offsets[1];

// A foot-force table as the pedal would hold one for its brake setup: it begins at the load the
// springs' preload puts on the sensor at rest (1.5 kg above the brake zero; the table counts
// from the zero) and spans the calibrated brake to its 100 % reading, the foot force rising from
// 2 kgf at rest to 150 kgf a little faster than the sensor's reading, as the lever gains with
// travel.
Bytes default_linearization() {
    Bytes b(147, 0);
    constexpr std::uint8_t points = 65;
    constexpr std::int32_t rest_counts = 15'785; // 1.5 kg at 10,523 counts per kg
    // Rounded up, so that the last point reaches the 100 % reading: 3,184,215 counts over 64
    // intervals give 49,754, and 15,785 + 64 * 49,754 = 3,200,041, just past 3,200,000.
    constexpr std::int32_t step = (default_scales[1] - rest_counts + points - 2) / (points - 1);
    b[0] = 0x06;
    b[1] = 1;
    b[2] = points;
    put_u32(b, 5, static_cast<std::uint32_t>(rest_counts));
    put_u32(b, 9, static_cast<std::uint32_t>(step));
    put_u32(b, 13, 0x00001A2B);
    for (std::size_t i = 0; i < points; ++i) {
        // x runs from 0 to 1 inclusive. Forces are in hundredths of a kgf: 200 at the first point,
        // about 6,642 at the middle one and 15,000 at the last, which ends at byte 146.
        const double x = static_cast<double>(i) / (points - 1);
        put_u16(b, 17 + 2 * i,
                static_cast<std::uint16_t>(std::lround(200 + 14800 * std::pow(x, 1.2))));
    }
    return b;
}

Bytes default_diagnostics() {
    Bytes b(244, 0);
    b[0] = 0x08;
    b[1] = 4;
    const std::int32_t offsets[] = {-1200, 3400, 150};
    // Negative values go out in two's complement: -1200 becomes the bytes 50 fb ff ff.
    for (std::size_t i = 0; i < 3; ++i)
        put_u32(b, 228 + 4 * i, static_cast<std::uint32_t>(offsets[i]));
    b[240] = 1;
    return b;
}

// Report 0x02 is left out on purpose, since get() builds it only when the map holds none. Slots
// run from 1 to 10, and both selectors start at slot 1.
std::map<std::uint8_t, Bytes> default_reports() {
    std::map<std::uint8_t, Bytes> r;
    r[0x04] = {0x04, 0x37, 0x00, 0x45, 0x00, 0x12, 0x51, 0x33, 0x30, 0x38, 0x36, 0x39, 0x31};
    Bytes zero(5, 0);
    zero[0] = 0x05;
    put_u32(zero, 1, static_cast<std::uint32_t>(default_brake_zero));
    r[0x05] = zero;
    r[0x06] = default_linearization();
    r[0x07] = {0x07, 0x02, 2, 4, 0, 1, 2, 0x10, 'b', '7', 'c', '4', '1', 'e', '0', '9'};
    r[0x08] = default_diagnostics();
    r[0x0A] = {0x0A, 0x01, 0x01, 0x03, 0x0A, 0x00, 0x04, 0x04, 0x04, 0x00};
    r[0x10] = {0x10, 0x01};
    r[0x20] = {0x20, 0x01};
    for (std::uint8_t s = 1; s <= 10; ++s) {
        r[static_cast<std::uint8_t>(0x10 + s)] = linear_curve(s);
        r[static_cast<std::uint8_t>(0x20 + s)] = default_calibration(s);
        r[static_cast<std::uint8_t>(0x30 + s)] = profile_name(s);
    }
    return r;
}

// Reports that only newer firmware has.
constexpr std::uint8_t newer_reports[] = {0x05, 0x06, 0x07, 0x08, 0x0A};

} // namespace

// The exact length, id byte included, that set() demands for a report. An empty result means the
// report can't be written, as with 0x04, 0x07 and 0x08.
std::optional<std::size_t> writable_length(std::uint8_t id) {
    if (id == 0x05)
        return 5;
    if (id == 0x06)
        return 147;
    if (id == 0x0A)
        return 10;
    if (id == 0x10 || id == 0x20)
        return 2;
    if (id >= 0x11 && id <= 0x1A)
        return 104;
    if (id >= 0x21 && id <= 0x2A)
        return 25;
    if (id >= 0x31 && id <= 0x3A)
        return 17;
    return std::nullopt;
}

// Separators are skipped wherever they stand, even between the two digits of a byte, so "1 2"
// gives 0x12. Empty text gives no bytes; an odd digit count or a foreign character throws.
Bytes parse_hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == ':' || c == ',')
            continue;
        else
            throw std::runtime_error("not a hex digit in \"" + text + "\"");
        // A negative value means that no first digit is waiting for its partner.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::runtime_error("odd number of hex digits in \"" + text + "\"");
    return out;
}

// Strings are read with base 0, so "0x21" and "33" both give 33, while a leading 0 means octal. A
// negative number or another JSON type leaves n at -1 and throws.
std::uint8_t parse_report_id(const nlohmann::json& v) {
    long n = -1;
    if (v.is_number_unsigned())
        n = static_cast<long>(v.get<std::uint64_t>());
    else if (v.is_string())
        n = std::stol(v.get<std::string>(), nullptr, 0);
    if (n < 0 || n > 255)
        throw std::runtime_error("not a report id: " + v.dump());
    return static_cast<std::uint8_t>(n);
}

// The order matters: "reports" comes last, so it can put back a report that "firmware" or "absent"
// removed. A channel missing from "live" reads 0.
PedalModel::PedalModel(const nlohmann::json& config)
    : reports_(default_reports()), start_(Clock::now()) {
    if (config.value("firmware", std::string("current")) == "old")
        for (std::uint8_t id : newer_reports)
            reports_.erase(id);
    if (auto it = config.find("absent"); it != config.end())
        for (const auto& id : *it)
            reports_.erase(parse_report_id(id));
    if (auto it = config.find("reports"); it != config.end())
        for (const auto& [key, hex] : it->items())
            reports_[parse_report_id(nlohmann::json(key))] = parse_hex(hex.get<std::string>());
    if (auto it = config.find("live"); it != config.end() && it->is_object())
        fixed_raw_ = Raw{it->value("ch1", 0u), it->value("ch2", 0u), it->value("ch3", 0u)};
}

// The map is searched first, so a scenario that supplies report 0x02 pins its bytes, whatever
// raw() says.
std::optional<Bytes> PedalModel::get(std::uint8_t id, Clock::time_point now) const {
    if (auto it = reports_.find(id); it != reports_.end())
        return it->second;
    if (id != 0x02)
        return std::nullopt;
    const Raw r = raw(now);
    Bytes b(10, 0);
    b[0] = 0x02;
    const std::uint32_t values[] = {r.ch1, r.ch2, r.ch3};
    // Each channel takes three bytes, low byte first: 9,150,000 goes out as 30 9e 8b. Bits above
    // the 24th are dropped.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            b[1 + 3 * i + k] = static_cast<std::uint8_t>((values[i] >> (8 * k)) & 0xFF);
    return b;
}

// Checks everything before storing, so a refused write leaves the old report in place.
bool PedalModel::set(const std::uint8_t* data, std::size_t length) {
    if (length == 0)
        return false;
    const std::uint8_t id = data[0];
    const auto expected = writable_length(id);
    if (!expected || *expected != length)
        return false;
    // The newer reports can only be written to a pedal that has them.
    for (std::uint8_t newer : newer_reports)
        if (id == newer && !reports_.count(id))
            return false;
    // Slot 0 is valid here because axes() then uses the straight line; a calibration slot has to
    // be 1 to 10.
    if (id == 0x10 && data[1] > 10)
        return false;
    if (id == 0x20 && (data[1] < 1 || data[1] > 10))
        return false;
    reports_[id] = Bytes(data, data + length);
    return true;
}

// Fixed readings from the scenario win over the sweep and ignore the time, which makes results
// repeatable.
Raw PedalModel::raw(Clock::time_point now) const {
    if (fixed_raw_)
        return *fixed_raw_;
    // A foot working the pedals: each channel sweeps its calibrated range at its own pace.
    const double t = std::chrono::duration<double>(now - start_).count();
    const double clutch = 0.5 - 0.5 * std::cos(2 * pi * t / 6.7);
    // The negative half of the sine is cut to zero, so the brake rests for the second half of each
    // 4.3 seconds.
    const double brake = std::pow(std::max(0.0, std::sin(2 * pi * t / 4.3)), 2.0);
    const double throttle = 0.5 - 0.5 * std::cos(2 * pi * t / 3.1);
    const auto at = [](std::size_t ch, double f) {
        return static_cast<std::uint32_t>(default_offsets[ch] + f * default_scales[ch]);
    };
    return Raw{at(0, clutch), at(1, brake), at(2, throttle)};
}

// Output is clutch, brake, throttle, each 0 to 65535. With the defaults a brake reading of
// 9,091,000 is 700,000 / 3,200,000 = 0.21875 of the span, so p = 3.5, halfway between points 12288
// and 16384, giving 14336.
std::array<std::uint16_t, 3> PedalModel::axes(Clock::time_point now) const {
    const Raw r = raw(now);
    const std::uint32_t readings[] = {r.ch1, r.ch2, r.ch3};
    // A selector report that is absent or too short falls back to calibration slot 1 or to no
    // curve.
    const auto selector = [&](std::uint8_t id, std::uint8_t fallback) {
        auto it = reports_.find(id);
        return it != reports_.end() && it->second.size() >= 2 ? it->second[1] : fallback;
    };
    const std::uint8_t cal_slot = selector(0x20, 1);
    const std::uint8_t curve_slot = selector(0x10, 0);
    const Bytes cal = stored(static_cast<std::uint8_t>(0x20 + cal_slot));
    const Bytes curve =
        curve_slot == 0 ? Bytes{} : stored(static_cast<std::uint8_t>(0x10 + curve_slot));
    // Curve offsets of clutch, brake and throttle: the pedal applies the report's first block
    // (the field the commands call "accelerator") to the clutch and its last ("clutch") to the
    // throttle.
    constexpr std::size_t curve_offsets[] = {2, 36, 70};
    std::array<std::uint16_t, 3> out{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const double offset = cal.size() >= 25 ? get_i32(cal, 1 + 4 * ch) : default_offsets[ch];
        const double scale = cal.size() >= 25 ? get_i32(cal, 13 + 4 * ch) : default_scales[ch];
        const auto point = [&](std::size_t i) -> double {
            return curve.size() >= 104 ? get_u16(curve, curve_offsets[ch] + 2 * i)
                                       : linear_point(i);
        };
        // Keeps a zero scale out of the division below; such a channel reads 0.
        if (scale <= 0) {
            out[ch] = 0;
            continue;
        }
        // The offset is a double, so a reading below it goes negative and clamps to 0 instead of
        // wrapping around.
        const double f = std::clamp((readings[ch] - offset) / scale, 0.0, 1.0);
        const double p = f * 16.0;
        const auto lo = static_cast<std::size_t>(std::floor(p));
        // At full travel lo is already 16, the last point, so hi must not go to 17.
        const std::size_t hi = std::min<std::size_t>(lo + 1, 16);
        const double v = point(lo) + (point(hi) - point(lo)) * (p - lo);
        out[ch] = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
    }
    return out;
}

// Empty bytes stand for an absent report, which the size checks in axes() rely on. Unlike get(),
// it doesn't build report 0x02.
Bytes PedalModel::stored(std::uint8_t id) const {
    auto it = reports_.find(id);
    return it == reports_.end() ? Bytes{} : it->second;
}

// Bypasses the checks in set(), so it can also change reports that can't be written. Empty bytes
// remove the report, after which set() refuses it if it is one of the newer ones.
void PedalModel::store(std::uint8_t id, Bytes bytes) {
    if (bytes.empty())
        reports_.erase(id);
    else
        reports_[id] = std::move(bytes);
}

} // namespace hvn::pedal_sim
