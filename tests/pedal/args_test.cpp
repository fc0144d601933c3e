// Arguments of the pedal commands, and the tests that answer before any pedal exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pedal/device.hpp"
#include "pedal_sim/pedal_fixture.hpp"

namespace hvn::test {
namespace {

using PedalArgs = PedalTest;

// A complete calibration record, used wherever a test needs the config to be accepted so that
// something else decides the answer.
constexpr const char* good_config =
    R"({"report_id":0,"ch1_offset":1,"ch2_offset":2,"ch3_offset":3,"ch1_scale":4,"ch2_scale":5,)"
    R"("ch3_scale":6})";

// Checks how a record argument is turned into a struct, both as an object with named fields and as
// an array in field order. The arguments go in as raw text because a json object cannot hold the
// same key twice, which the duplicate field cases need.
TEST_F(PedalArgs, RecordsAreReadStrictly) {
    // With a pedal connected, an accepted record goes on to be sent, and a refused one that still
    // reached the pedal would show up in the calls.
    connect();
    struct Case {
        const char* cmd;
        std::string args;
        std::string error; // empty: accepted
    };
    // The three prefixes name the argument and its command; a case adds the reason that follows
    // them.
    const std::string cal = "invalid args `config` for command `write_calibration`: ";
    const std::string lin =
        "invalid args `linearization` for command `write_brake_linearization`: ";
    const std::string inr = "invalid args `response` for command `write_input_response`: ";
    // The accepted calibration cases show that an unknown key ("note") is ignored and that seven
    // array elements fill the seven fields. The refused numbers lie one step outside their type:
    // 256 for u8, 65536 for u16, 2147483648 and -2147483649 for i32. Lengths are reported as
    // found, so an array of six gives "invalid length 6". The array footCenti is accepted with two
    // elements, while average must have exactly three.
    const Case cases[] = {
        {"write_calibration", std::string(R"({"slot":1,"config":)") + good_config + "}", ""},
        {"write_calibration",
         R"({"slot":1,"config":{"note":"mine","report_id":9,"ch1_offset":1,"ch2_offset":2,)"
         R"("ch3_offset":3,"ch1_scale":4,"ch2_scale":5,"ch3_scale":6}})",
         ""},
        {"write_calibration", R"({"slot":1,"config":[0,1,2,3,4,5,6]})", ""},
        {"write_calibration",
         R"({"slot":1,"config":{"ch1_offset":1,"ch2_offset":2,"ch3_offset":3,"ch1_scale":4,)"
         R"("ch2_scale":5,"ch3_scale":6}})",
         cal + "missing field `report_id`"},
        {"write_calibration",
         R"({"slot":1,"config":{"report_id":0,"ch1_offset":1,"ch2_offset":2,"ch3_offset":3,)"
         R"("ch1_scale":4,"ch1_scale":4,"ch2_scale":5,"ch3_scale":6}})",
         cal + "duplicate field `ch1_scale`"},
        {"write_calibration", R"({"slot":1,"config":[0,1,2,3,4,5]})",
         cal + "invalid length 6, expected struct CalibrationConfig with 7 elements"},
        {"write_calibration", R"({"slot":1,"config":[256,1,2,3,4,5,6]})",
         cal + "invalid value: integer `256`, expected u8"},
        {"write_calibration", R"({"slot":1,"config":[0,2147483648,2,3,4,5,6]})",
         cal + "invalid value: integer `2147483648`, expected i32"},
        {"write_calibration", R"({"slot":1,"config":[0,-2147483649,2,3,4,5,6]})",
         cal + "invalid value: integer `-2147483649`, expected i32"},
        {"write_calibration", R"({"slot":1,"config":[0,1.5,2,3,4,5,6]})",
         cal + "invalid type: floating point `1.5`, expected i32"},
        {"write_calibration", R"({"slot":1,"config":"none"})",
         cal + "invalid type: string \"none\", expected struct CalibrationConfig"},
        {"write_calibration", R"({"slot":1})",
         cal + "command write_calibration missing required key config"},
        {"write_brake_linearization", R"({"linearization":[true,-5,1,2,[1,2]]})", ""},
        {"write_brake_linearization",
         R"({"linearization":{"enabled":true,"startCounts":0,"stepCounts":1,"footCenti":[1,2]}})",
         lin + "missing field `tableId`"},
        {"write_brake_linearization",
         R"({"linearization":{"enabled":true,"enabled":false,"startCounts":0,"stepCounts":1,)"
         R"("tableId":0,"footCenti":[1,2]}})",
         lin + "duplicate field `enabled`"},
        {"write_brake_linearization", R"({"linearization":[1,0,1,0,[1,2]]})",
         lin + "invalid type: integer `1`, expected a boolean"},
        {"write_brake_linearization", R"({"linearization":[true,0,1,0,[1,65536]]})",
         lin + "invalid value: integer `65536`, expected u16"},
        {"write_brake_linearization", R"({"linearization":[true,0,1,0]})",
         lin + "invalid length 4, expected struct BrakeLinearization with 5 elements"},
        {"write_input_response", R"({"response":[1,3,10,[4,4,4]]})", ""},
        {"write_input_response",
         R"({"response":{"preset":1,"filterOrder":3,"filterFs":10,"average":[4,4]}})",
         inr + "invalid length 2, expected an array of length 3"},
        {"write_input_response",
         R"({"response":{"preset":1,"filterOrder":3,"filterFs":10,"average":[4,4,4,4]}})",
         inr + "invalid length 4, expected an array of length 3"},
        {"write_input_response",
         R"({"response":{"preset":1,"filterOrder":3,"filterFs":65536,"average":[4,4,4]}})",
         inr + "invalid value: integer `65536`, expected u16"},
        {"write_input_response", R"({"response":[1,3,10,[4,4,4],5]})",
         inr + "invalid length 5, expected struct InputResponse with 4 elements"},
    };
    for (const auto& c : cases) {
        // Drops the calls made by connect() and by the case before, so the counts below belong to
        // this case alone.
        pedal_sim::clear_calls();
        LogCapture logs;
        const Outcome o = app().invoke_text(c.cmd, c.args);
        // An accepted record has to lead to exactly one message to the pedal. This also shows that
        // the case got past the argument reading and did not merely avoid an error.
        if (c.error.empty()) {
            EXPECT_TRUE(o.ok) << c.args << " " << o.value.dump();
            EXPECT_EQ(sent().size(), 1u) << c.args;
        } else {
            // A refused record must leave no trace: the caller gets the reason, while the pedal
            // sees no call and the log gets no line.
            EXPECT_FALSE(o.ok) << c.args;
            EXPECT_EQ(o.value, json(c.error)) << c.args;
            EXPECT_TRUE(pedal_sim::calls().empty()) << c.args;
            EXPECT_TRUE(logs.lines().empty()) << c.args;
        }
    }
}

// The same strictness for plain numbers, strings and lists. No pedal is connected here, so an
// answer about the argument also shows that arguments are read before the connection is looked at.
TEST_F(PedalArgs, ScalarArgumentsAreStrict) {
    // 70000 is above 65535, the largest u16. In the second case vid is valid, so the missing pid
    // is what gets reported.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"vid":70000,"pid":1})", "invalid args `vid` for command `connect_device`: invalid "
                                     "value: integer `70000`, expected u16"},
        {R"({"vid":1155})", "invalid args `pid` for command `connect_device`: command "
                            "connect_device missing required key pid"},
    };
    for (const auto& [args, text] : cases)
        EXPECT_FAILS(app().invoke_text("connect_device", args), text);
    // 4294967296 is one more than the largest u32. A fraction is refused as the wrong type and is
    // not rounded, and a missing key is told apart from a bad value.
    const std::pair<const char*, std::string> zero[] = {
        {R"({"zeroRaw":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"zeroRaw":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"zeroRaw":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({})", "command write_brake_zero missing required key zeroRaw"},
    };
    for (const auto& [args, why] : zero)
        EXPECT_FAILS(app().invoke_text("write_brake_zero", args),
                     "invalid args `zeroRaw` for command `write_brake_zero`: " + why);
    // The bad element is reported under the name of the whole list. The brake and clutch lists are
    // missing too, yet the answer names accelerator, so the first argument that fails decides the
    // text.
    EXPECT_FAILS(app().invoke_text("write_curve", R"({"slot":1,"accelerator":[65536]})"),
                 "invalid args `accelerator` for command `write_curve`: invalid value: integer "
                 "`65536`, expected u16");
    // A number is not turned into a string for the name.
    EXPECT_FAILS(app().invoke_text("write_preset_name", R"({"slotId":1,"name":5})"),
                 "invalid args `name` for command `write_preset_name`: invalid type: integer `5`, "
                 "expected a string");
    // 256 does not fit u8 and fails while the argument is read. A slot of 255 does fit and gets as
    // far as the slot test, which answers with a different text (see the next test).
    EXPECT_FAILS(app().invoke_text("read_curve", R"({"slot":256})"),
                 "invalid args `slot` for command `read_curve`: invalid value: integer `256`, "
                 "expected u8");
    // Covers the whole test: none of the refused calls above may have touched the pedal.
    EXPECT_TRUE(pedal_sim::calls().empty());
}

// Arguments that are well formed but name a slot out of range. The bounds differ by command:
// calibrations, curves and names take 1 to 10, while set_active_preset also takes 0, so its case
// uses 11. The rest of the arguments, such as the 17 point curves, are filled in so that the slot
// is what gets refused.
TEST_F(PedalArgs, SlotTestsAnswerWithoutAPedalAndLogNothing) {
    const std::vector<std::uint16_t> curve(17, 0);
    const std::tuple<const char*, json, std::string> cases[] = {
        {"read_calibration", {{"slot", 0}}, "Invalid slot 0 (expected 1-10)"},
        {"read_calibration", {{"slot", 11}}, "Invalid slot 11 (expected 1-10)"},
        {"write_calibration",
         {{"slot", 0}, {"config", json::parse(good_config)}},
         "Invalid slot 0 (expected 1-10)"},
        {"set_active_calibration", {{"slotId", 0}}, "Invalid slot 0 (expected 1-10)"},
        {"read_curve", {{"slot", 11}}, "Invalid slot 11 (expected 1-10)"},
        {"write_curve",
         {{"slot", 255}, {"accelerator", curve}, {"brake", curve}, {"clutch", curve}},
         "Invalid slot 255 (expected 1-10)"},
        {"set_active_preset", {{"slotId", 11}}, "Invalid curve slot 11 (expected 0-10)"},
        {"read_preset_name", {{"slotId", 0}}, "Invalid presetID"},
        {"write_preset_name", {{"slotId", 11}, {"name", "x"}}, "Invalid presetID"},
    };
    // Slot tests come before the device lock: a test holding it changes nothing.
    auto state = app().app().state<ConnectionState>();
    // Kept until the end of the test. A command that took this lock before testing its slot would
    // have to wait for it and could not give the expected answer.
    auto held = state->open_device.lock();
    LogCapture logs;
    for (const auto& [cmd, args, text] : cases)
        EXPECT_FAILS(invoke(cmd, args), text);
    // Checked after the loop, so a single line or call from one of the cases fails the test.
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(pedal_sim::calls().empty());
}

// No connect() here. The slots are in range, so the slot tests let these calls through and the
// missing pedal is what answers. The empty footCenti list, the average of zeros and the zeroRaw of
// 16777216 get the same answer, so no test of those values may reply before the connection is
// checked.
TEST_F(PedalArgs, WithoutAPedalEveryCommandSaysSoAndLogsNothing) {
    const std::vector<std::uint16_t> curve(17, 0);
    const std::pair<const char*, json> commands[] = {
        {"read_device_uid", json::object()},
        {"read_firmware_info", json::object()},
        {"read_reading_reference", json::object()},
        {"read_calibration", {{"slot", 1}}},
        {"write_calibration", {{"slot", 1}, {"config", json::parse(good_config)}}},
        {"read_active_calibration", json::object()},
        {"set_active_calibration", {{"slotId", 1}}},
        {"read_curve", {{"slot", 1}}},
        {"write_curve", {{"slot", 1}, {"accelerator", curve}, {"brake", curve}, {"clutch", curve}}},
        {"read_active_curve", json::object()},
        {"set_active_preset", {{"slotId", 0}}},
        {"read_preset_name", {{"slotId", 1}}},
        {"write_preset_name", {{"slotId", 1}, {"name", "x"}}},
        {"read_brake_zero", json::object()},
        {"write_brake_zero", {{"zeroRaw", 16777216}}},
        {"read_brake_linearization", json::object()},
        {"write_brake_linearization", {{"linearization", json::parse(R"([true,0,0,0,[]])")}}},
        {"read_input_response", json::object()},
        {"write_input_response", {{"response", json::parse(R"([9,0,0,[0,0,0]])")}}},
    };
    // Started before the first command, so it covers the loop and the read_live_values call after
    // it.
    LogCapture logs;
    // The message for a failure names the command, since the expected text is the same for the
    // whole list.
    for (const auto& [cmd, args] : commands) {
        const Outcome o = invoke(cmd, args);
        EXPECT_FALSE(o.ok) << cmd;
        EXPECT_EQ(o.value, "Device not connected") << cmd;
    }
    // Kept out of the list because its text is longer and tells the caller which command to use
    // first.
    EXPECT_FAILS(invoke("read_live_values"), "Device not connected. Call connect_device first.");
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(pedal_sim::calls().empty());
}

// Looks the commands up by name in the table the application fills, so a command that was renamed,
// left out or registered with another form fails here. A command marked Form::main would run on
// the main thread and hold up the window during a pedal exchange. A new pedal command has to be
// added to this list by hand to be covered.
TEST_F(PedalArgs, EveryPedalCommandIsATaskInTheTable) {
    const char* names[] = {
        "scan_for_devices",
        "connect_device",
        "read_live_values",
        "read_device_uid",
        "read_firmware_info",
        "read_reading_reference",
        "open_third_party_notices",
        "read_calibration",
        "write_calibration",
        "read_active_calibration",
        "set_active_calibration",
        "read_preset_name",
        "write_preset_name",
        "read_curve",
        "write_curve",
        "read_active_curve",
        "set_active_preset",
        "read_brake_zero",
        "write_brake_zero",
        "read_brake_linearization",
        "write_brake_linearization",
        "read_input_response",
        "write_input_response",
    };
    for (const char* name : names) {
        const CommandEntry* entry = command_table().find(name);
        // Has to stop the test when the name is unknown, as the next line reads through the
        // pointer.
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->form, Form::task) << name;
    }
}

} // namespace
} // namespace hvn::test
