#pragma once
// Tests of the pedal commands: a headless application over the simulated pedal, reset to a
// scenario of the test's choosing, with helpers to read what reached the pedal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pedal_sim_control.hpp"
#include "support/test_support.hpp"

namespace hvn::test {

inline std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// A zero-filled report of `length` bytes with `id` in byte 0 and `fill` from byte 1 on.
inline std::vector<std::uint8_t> report_of(std::uint8_t id, std::size_t length,
                                           const std::vector<std::uint8_t>& fill = {}) {
    std::vector<std::uint8_t> r(length, 0);
    r[0] = id;
    for (std::size_t i = 0; i < fill.size() && i + 1 < length; ++i)
        r[i + 1] = fill[i];
    return r;
}

inline std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

#define EXPECT_ANSWER(outcome, expected)                                                           \
    do {                                                                                           \
        const auto _o = (outcome);                                                                 \
        EXPECT_TRUE(_o.ok) << _o.value.dump();                                                     \
        EXPECT_EQ(_o.value.dump(), ::hvn::json(expected).dump());                                  \
    } while (0)

#define EXPECT_FAILS(outcome, text)                                                                \
    do {                                                                                           \
        const auto _o = (outcome);                                                                 \
        EXPECT_FALSE(_o.ok) << _o.value.dump();                                                    \
        EXPECT_EQ(_o.value, ::hvn::json(text));                                                    \
    } while (0)

class PedalTest : public ::testing::Test {
protected:
    void SetUp() override { use(json::object()); }
    void TearDown() override { app_.reset(); }

    // Starts over with a new application on the simulated pedal in `scenario`, which keeps the
    // record of calls that calls_of() and the checks of what reached the pedal read.
    void use(const json& scenario) {
        app_.reset();
        json recorded = scenario.is_null() ? json::object() : scenario;
        if (recorded.is_object() && !recorded.contains("record"))
            recorded["record"] = true;
        pedal_sim::reset(recorded.dump());
        app_ = std::make_unique<TestApp>();
    }

    TestApp& app() { return *app_; }
    Outcome invoke(const std::string& cmd, json args = json::object()) {
        return app_->invoke(cmd, std::move(args));
    }
    Outcome connect() {
        auto o = invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}});
        EXPECT_TRUE(o.ok) << o.value.dump();
        pedal_sim::clear_calls();
        return o;
    }

public:
    static std::vector<pedal_sim::CallRecord> calls_of(const std::string& function) {
        std::vector<pedal_sim::CallRecord> out;
        for (auto& c : pedal_sim::calls())
            if (c.function == function)
                out.push_back(c);
        return out;
    }
    // The bytes of every report sent, in order.
    static std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (auto& c : calls_of("hid_send_feature_report"))
            out.push_back(c.data_hex);
        return out;
    }
    // Report ids of every feature report read, in order.
    static std::vector<int> read_ids() {
        std::vector<int> out;
        for (auto& c : calls_of("hid_get_feature_report"))
            out.push_back(c.report_id);
        return out;
    }

protected:
    std::unique_ptr<TestApp> app_;
};

inline json fault(const std::string& op, int report, const std::string& kind, int times = 1) {
    json f = {{"op", op}, {"kind", kind}, {"times", times}};
    if (report >= 0)
        f["report"] = report;
    return f;
}

} // namespace hvn::test
