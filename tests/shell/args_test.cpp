/*
 * Checks how the arguments of a command are turned into C++ values, and the exact error texts when
 * they don't fit. The tests build a Call by hand and read one key at a time through arg or
 * channel_arg, so no app has to run. Where repeated keys matter, the text first goes through
 * read_json_noting, and its notes travel in the Call beside the parsed value, which no longer
 * shows the repetition. Errors are compared as whole strings because they name the argument, the
 * command and the reason.
 */
#include <gtest/gtest.h>

#include "shell/args.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// Passing nullopt for args stands for a call with a bytes payload, which isn't the same as an
// empty object. The Reply has no receiver, since these tests only read arguments.
Call make_call(const std::string& cmd, std::optional<json> args, DuplicateKeys dups = {}) {
    return Call{cmd, std::move(args), std::move(dups), Reply(nullptr, 0)};
}

struct U8Case {
    const char* args;
    const char* error; // empty: accepted
};

TEST(Args, UnsignedIntegersAreStrict) {
    // 0 and 255 are the ends of the range. An integer outside it is an "invalid value", while any
    // other kind of JSON is an "invalid type". 3.0 belongs to the second group: a floating point
    // number is refused even when it is whole.
    const U8Case cases[] = {
        {R"({"slot":3})", ""},
        {R"({"slot":0})", ""},
        {R"({"slot":255})", ""},
        {R"({"slot":"3"})", "invalid args `slot` for command `read_curve`: invalid type: string "
                            "\"3\", expected u8"},
        {R"({"slot":3.0})", "invalid args `slot` for command `read_curve`: invalid type: floating "
                            "point `3.0`, expected u8"},
        {R"({"slot":-1})",
         "invalid args `slot` for command `read_curve`: invalid value: integer `-1`, expected u8"},
        {R"({"slot":256})",
         "invalid args `slot` for command `read_curve`: invalid value: integer `256`, expected u8"},
        {R"({"slot":null})",
         "invalid args `slot` for command `read_curve`: invalid type: null, expected u8"},
        {R"({})", "invalid args `slot` for command `read_curve`: command read_curve missing "
                  "required key slot"},
        {R"({"slot":true})", "invalid args `slot` for command `read_curve`: invalid type: boolean "
                             "`true`, expected u8"},
    };
    for (const auto& c : cases) {
        auto call = make_call("read_curve", json::parse(c.args));
        auto r = arg<std::uint8_t>(call, "slot");
        if (*c.error == '\0') {
            EXPECT_TRUE(r.ok()) << c.args;
        } else {
            ASSERT_FALSE(r.ok()) << c.args;
            EXPECT_EQ(r.error(), c.error) << c.args;
        }
    }
}

TEST(Args, WidthsAndOptionalValues) {
    auto call = make_call("connect_device", json::parse(R"({"vid":1155,"pid":42357})"));
    EXPECT_EQ(*arg<std::uint16_t>(call, "vid"), 1155);
    EXPECT_EQ(*arg<std::uint16_t>(call, "pid"), 42357);
    auto big = make_call("connect_device", json::parse(R"({"vid":70000})"));
    EXPECT_EQ(arg<std::uint16_t>(big, "vid").error(),
              "invalid args `vid` for command `connect_device`: invalid value: integer `70000`, "
              "expected u16");
    // This is 2^64 - 1, the largest u64. A detour through a double would round it, so the test
    // shows that the integer is read directly.
    auto u64 = make_call("wait_for_pedal", json::parse(R"({"timeoutMs":18446744073709551615})"));
    EXPECT_EQ(*arg<std::uint64_t>(u64, "timeoutMs"), 18446744073709551615ull);

    auto none = make_call("stats_set_pedal", json::parse(R"({})"));
    // The arrow goes through the Result to the optional inside it. A missing key and an explicit
    // null both succeed with an empty optional, whereas a plain type reports an error for either.
    EXPECT_FALSE(arg<std::optional<json>>(none, "pedal")->has_value());
    auto null = make_call("stats_set_pedal", json::parse(R"({"pedal":null})"));
    EXPECT_FALSE(arg<std::optional<json>>(null, "pedal")->has_value());
    auto text = make_call("app_update_skip", json::parse(R"({"version":"1.2.4"})"));
    EXPECT_EQ(**arg<std::optional<std::string>>(text, "version"), "1.2.4");
}

TEST(Args, ListsBooleansTextAndBytes) {
    auto call =
        make_call("write_curve", json::parse(R"({"brake":[0,1,65535],"bad":[1,-2],"on":1})"));
    EXPECT_EQ(arg<std::vector<std::uint16_t>>(call, "brake")->size(), 3u);
    // One bad element fails the whole list. The message names the argument and the element's value
    // but not its position.
    EXPECT_EQ(arg<std::vector<std::uint16_t>>(call, "bad").error(),
              "invalid args `bad` for command `write_curve`: invalid value: integer `-2`, "
              "expected u16");
    EXPECT_EQ(arg<bool>(call, "on").error(),
              "invalid args `on` for command `write_curve`: invalid type: integer `1`, expected a "
              "boolean");
    EXPECT_EQ(arg<std::string>(call, "brake").error(),
              "invalid args `brake` for command `write_curve`: invalid type: sequence, expected a "
              "string");

    // With a bytes payload there are no keys to look up, so the error says this instead of calling
    // the key missing.
    auto bytes = make_call("save_file", std::nullopt);
    EXPECT_EQ(arg<std::string>(bytes, "contents").error(),
              "invalid args `contents` for command `save_file`: command save_file expected a value "
              "for key contents but the IPC call used a bytes payload");
}

// A minimal record for arg. The name and the field count supply the words "struct Pair with 2
// elements" in the errors.
struct Pair {
    std::uint8_t a;
    std::string b;
    static constexpr const char* record_name = "Pair";
    static constexpr std::size_t field_count = 2;
    // The order of the reads matters: a record may also arrive as an array such as [1,"x"], where
    // position alone tells the fields apart. The first field that fails ends the reading, and its
    // error is passed on.
    static Result<Pair> from_fields(RecordReader& r) {
        auto a = r.field<std::uint8_t>("a");
        if (!a)
            return err(a.error());
        auto b = r.field<std::string>("b");
        if (!b)
            return err(b.error());
        return Pair{*a, *b};
    }
};

TEST(Args, RecordsReadStrictly) {
    // Unknown keys are ignored in an object, but an array must have exactly as many elements as
    // the record has fields. A repeated field is refused even though each of its values would fit.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"p":{"a":1,"b":"x"}})", ""},
        {R"({"p":{"a":1,"b":"x","extra":true}})", ""},
        {R"({"p":[1,"x"]})", ""},
        {R"({"p":{"a":1}})", "invalid args `p` for command `c`: missing field `b`"},
        {R"({"p":{"a":1,"a":2,"b":"x"}})", "invalid args `p` for command `c`: duplicate field `a`"},
        {R"({"p":[1]})", "invalid args `p` for command `c`: invalid length 1, expected struct Pair "
                         "with 2 elements"},
        {R"({"p":[1,"x",3]})", "invalid args `p` for command `c`: invalid length 3, expected "
                               "struct Pair with 2 elements"},
        {R"({"p":"x"})",
         "invalid args `p` for command `c`: invalid type: string \"x\", expected struct Pair"},
        {R"({"p":{"a":300,"b":"x"}})",
         "invalid args `p` for command `c`: invalid value: integer `300`, expected u8"},
    };
    for (const auto& c : cases) {
        // A plain parse would keep only the last "a" and the duplicate case would pass, so the
        // notes have to be handed to the Call too.
        auto args = read_json_noting(c.text);
        ASSERT_TRUE(args) << c.text;
        auto call = make_call("c", std::move(args->value), args->duplicates);
        auto r = arg<Pair>(call, "p");
        if (*c.error == '\0') {
            ASSERT_TRUE(r.ok()) << c.text << " " << r.error();
            EXPECT_EQ(r->a, 1);
            EXPECT_EQ(r->b, "x");
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(Args, DuplicateKeysAreNotedWhereTheyStand) {
    auto v = read_json_noting(R"({"a":{"x":1,"x":2},"b":[{"y":1,"y":1}],"c":{"z":1}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value["a"]["x"], 2);
    auto& dups = v->duplicates;
    // Each note is filed under the path of the object that holds the repetition, with array
    // positions counted from 0, and its value is the repeated key. "/c" has no entry because
    // nothing repeats there.
    EXPECT_EQ(dups.size(), 2u);
    EXPECT_EQ(dups["/a"], "x");
    EXPECT_EQ(dups["/b/0"], "y");
    EXPECT_FALSE(read_json_noting("{broken"));
}

TEST(Args, ChannelReferences) {
    auto call = make_call("download_firmware",
                          json::parse(R"({"ok":"__HVN_CHANNEL__:12","bad":"12","worse":7})"));
    // The number after the prefix becomes the id. A bare "12" isn't enough, and a JSON number or a
    // missing key is an error as well.
    EXPECT_EQ(channel_arg(call, "ok")->id(), 12u);
    EXPECT_EQ(channel_arg(call, "bad").error(),
              "invalid args `bad` for command `download_firmware`: invalid value: string \"12\", "
              "expected a channel reference of the form `__HVN_CHANNEL__:<number>`");
    EXPECT_FALSE(channel_arg(call, "worse").ok());
    EXPECT_FALSE(channel_arg(call, "missing").ok());
}

} // namespace
} // namespace hvn
