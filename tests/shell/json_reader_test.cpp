// The reader of outside JSON and every reader built on it: depth limit, repeated keys, linear
// building and the parser's own error texts.
#include <gtest/gtest.h>

#include <functional>

#include "releases/firmware_catalogue.hpp"
#include "releases/release_channels.hpp"
#include "services/shares.hpp"
#include "services/stats.hpp"
#include "services/support.hpp"
#include "shell/json_reader.hpp"
#include "update/app_update.hpp"
#include "update/app_update_file.hpp"

namespace hvn {
namespace {

// Repeats open depth times, then inner, then close depth times. depth counts repeats, not levels:
// nested(2, "[{\"k\":", "}]", "0") gives [{"k":[{"k":0}]}], two repeats and four levels.
std::string nested(std::size_t depth, const std::string& open = "[", const std::string& close = "]",
                   const std::string& inner = "") {
    std::string out;
    out.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i)
        out += open;
    out += inner;
    for (std::size_t i = 0; i < depth; ++i)
        out += close;
    return out;
}

// Cases come in pairs on both sides of the limit, so a limit that moved by one level either way
// fails one of them. Text with 50'000 levels must come back as an ordinary error; a reader that
// went on recursing could run out of stack.
TEST(JsonReader, DepthIsLimitedTo128Levels) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {nested(128), true},
        {nested(129), false},
        {nested(128, "{\"a\":", "}", "1"), true},
        {nested(129, "{\"a\":", "}", "1"), false},
        {nested(64, "[{\"k\":", "}]", "0"), true},  // 128 levels, objects and arrays mixed
        {nested(65, "[{\"k\":", "}]", "0"), false}, // 130
        {nested(50'000), false},
        {nested(50'000, "{\"a\":", "}", "1"), false},
        {"[" + nested(129) + ",1", false}, // refused before the missing end is seen
        // Brackets inside texts do not count.
        {"[\"" + std::string(500, '[') + "\\\"\"]", true},
    };
    for (const auto& c : cases) {
        auto r = read_json(c.text);
        // Only 40 characters go into a failure message: the longest text here is 50'000 * (5 + 1)
        // + 1 = 300'001 characters.
        EXPECT_EQ(r.ok(), c.ok) << c.text.substr(0, 40);
        if (!c.ok && !r.ok()) {
            EXPECT_EQ(r.error(), "recursion limit exceeded") << c.text.substr(0, 40);
        }
    }
}

// Pins the parser's whole wording. Columns count from 1 and name the place where reading failed:
// the x in "{} x" is the fourth character, and an empty text fails at column 1.
TEST(JsonReader, ErrorsAreTheParsersDescription) {
    const std::pair<const char*, const char*> cases[] = {
        {"{x", "parse error at line 1, column 2: syntax error while parsing object key - invalid "
               "literal; last read: '{x'; expected string literal"},
        {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
             "of input; expected '[', '{', or a literal"},
        {"{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid "
                 "literal; last read: '{} x'; expected end of input"},
    };
    for (const auto& [text, error] : cases) {
        auto r = read_json(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), error);
    }
    // White space on both sides of the value is accepted, unlike the stray x above.
    EXPECT_TRUE(read_json(" \n{\"a\":[1,2.5,null,true,\"x\"]}\t "));
}

TEST(JsonReader, RepeatedKeysKeepTheLastValueInTheFirstPlace) {
    auto r = read_json_noting(R"({"b":1,"a":{"x":1,"y":2,"x":{"z":3}},"b":2,"c/~":{"q":1,"q":2}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value.dump(), R"({"b":2,"a":{"x":{"z":3},"y":2},"c/~":{"q":2}})");
    // Each entry is the JSON Pointer of the object that holds the repeat, then the key. The root's
    // pointer is empty, and "c/~" becomes "c~1~0" because a pointer writes / as ~1 and ~ as ~0.
    EXPECT_EQ(r->duplicates, (DuplicateKeys{{"", "b"}, {"/a", "x"}, {"/c~1~0", "q"}}));
}

// The second argument of read_json says how many levels down repeats are refused: 0 accepts them
// everywhere, 1 refuses them in the outermost object, 2 also one level further in. An array uses
// up a level too, so [{"b":1,"b":2}] is refused only from 2 on.
TEST(JsonReader, RepeatedKeysRefusedToAGivenDepth) {
    struct Case {
        const char* text;
        std::size_t depth;
        const char* error; // "" accepted
    } cases[] = {
        {R"({"a":1,"a":2})", 0, ""},
        {R"({"a":1,"a":2})", 1, "duplicate field `a`"},
        {R"({"a":{"b":1,"b":2}})", 1, ""},
        {R"({"a":{"b":1,"b":2}})", 2, "duplicate field `b`"},
        {R"([{"b":1,"b":2}])", 1, ""},
        {R"([{"b":1,"b":2}])", 2, "duplicate field `b`"},
        // The first in text order; a syntax error anywhere comes first.
        {R"({"z":{"y":1,"y":2},"a":1,"a":2})", 2, "duplicate field `y`"},
        {R"({"a":1,"a":2,)", 1,
         "parse error at line 1, column 14: syntax error while parsing "
         "object key - unexpected end of input; expected string literal"},
    };
    for (const auto& c : cases) {
        auto r = read_json(c.text, c.depth);
        if (*c.error == '\0') {
            // The streamed r.error() is evaluated only when the check fails, so it is not asked of
            // a result that holds a value.
            EXPECT_TRUE(r) << c.text << " " << r.error();
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

// With 200'000 keys, a reader that compared every new key with all earlier ones would need about
// 20 billion comparisons. No time is asserted; such a reader would show as a very slow test.
TEST(JsonReader, WideObjectsAndArraysKeepTheirOrder) {
    std::string text = "{";
    // Builds {"k0":[0],"k1":[1],...}, with a comma before each member but the first.
    for (int i = 0; i < 200'000; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    text += "}";
    auto r = read_json(text);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 200'000u);
    EXPECT_EQ(r->begin().key(), "k0");
    EXPECT_EQ((*r)["k199999"][0], 199'999);
    // Sorted by text, the last key would be k99999, so this check tells the order of the input
    // from a sorted one. The check on k0 cannot, as k0 comes first either way.
    EXPECT_EQ(std::prev(r->end()).key(), "k199999");
}

// Every reader of outside text answers deep and wide-and-deep input with an error and goes on.
TEST(JsonReader, EveryOutsideReaderRefusesDeepNesting) {
    const std::string deep = nested(50'000);
    const std::string deep_object = nested(50'000, "{\"a\":", "}", "1");
    std::string wide_deep = "{\"notices\":[";
    // Each of the 1000 elements has 130 levels of its own, so the first one is already past the
    // limit before the two levels around it are counted.
    for (int i = 0; i < 1000; ++i)
        wide_deep += (i ? "," : "") + nested(130, "{\"x\":", "}", "0");
    wide_deep += "]}";
    // The error each reader gives ("" when it took the text). The share services keep the
    // parser's description to themselves.
    using Reader = std::function<std::string(const std::string&)>;
    // Gives "" for a text that was taken, which then fails the search for the limit's wording
    // below. It suits results whose error is itself a text; the share answer's error is a struct
    // and needs its own reader.
    auto error_of = [](const auto& r) { return r ? std::string() : std::string(r.error()); };
    const std::vector<std::pair<const char*, Reader>> readers = {
        {"share answer",
         [&](const std::string& t) {
             // The words in brackets are added here, not by parse_share_answer, so for this reader
             // the loop below shows only that the text was refused, not why.
             auto r = parse_share_answer(t);
             return r ? std::string() : r.error().message + " (recursion limit exceeded)";
         }},
        {"diagnostics", [&](const std::string& t) { return error_of(diagnostics_body(t, {})); }},
        {"catalogue payload", [&](const std::string& t) { return error_of(read_payload(t)); }},
        {"catalogue",
         [&](const std::string& t) {
             return error_of(verify_catalogue(t, "https://example.test/c.json", {}));
         }},
        {"rollout file", [&](const std::string& t) { return error_of(validate_rollout_file(t)); }},
        {"update file", [&](const std::string& t) { return error_of(read_update_file(t)); }},
        {"pending update", [&](const std::string& t) { return error_of(parse_pending(t)); }},
    };
    const std::string* texts[] = {&deep, &deep_object, &wide_deep};
    for (const auto& [name, reader] : readers)
        for (const std::string* text : texts)
            EXPECT_NE(reader(*text).find("recursion limit exceeded"), std::string::npos)
                << name << ": " << reader(*text);
    // Stored files read as "nothing usable" on any error.
    for (const std::string* text : texts) {
        EXPECT_FALSE(parse_stats_file(*text));
        // Unlike the stats reader, which gives nothing at all, this one still gives an object, and
        // the refusal shows in its empty rollout_number.
        EXPECT_FALSE(parse_channels_file(*text).rollout_number);
    }
}

} // namespace
} // namespace hvn
