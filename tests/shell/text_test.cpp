#include "shell/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace hvn;

// Each maximal invalid subpart becomes one U+FFFD; the byte that broke a sequence starts the next.
TEST(Text, LossyUtf8ReplacesEachBrokenSequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"Grüße €", "Grüße €"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
        {"\xff", "\xEF\xBF\xBD"},
        {"a\xC3", "a\xEF\xBF\xBD"},
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBDx"},                // a cut three-byte sequence is one
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"}, // a cut four-byte one at the end, too
        {"\xE2\x82", "\xEF\xBF\xBD"},     // and a cut three-byte one
        {"a\xff\xe2\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // an overlong lead, then a stray byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // an overlong two-byte form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate: three
        {"x\xF4\x90\x80\x80", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(utf8_lossy(in), want) << in;
        const std::vector<std::uint8_t> bytes(in.begin(), in.end());
        EXPECT_EQ(utf8_lossy(std::span<const std::uint8_t>(bytes)), want) << in;
        EXPECT_EQ(is_valid_utf8(in), in == want) << in;
    }
}

// Unicode White_Space goes from both ends (or the end only); other characters, broken sequences and
// white space inside stay.
TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string in, both, end;
    };
    const Case cases[] = {
        {"", "", ""},
        {"\t Name  \xE3\x80\x80", "Name", "\t Name"},
        {"\xC2\xA0two words\r\n", "two words", "\xC2\xA0two words"},
        {" \xE2\x80\xA8 ", "", ""},
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
        {"\v\f\xC2\x85\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
         "x", "\v\f\xC2\x85\xE1\x9A\x80x"},
        {"\xE2\x80\x8Bzero width\xEF\xBB\xBF", "\xE2\x80\x8Bzero width\xEF\xBB\xBF",
         "\xE2\x80\x8Bzero width\xEF\xBB\xBF"}, // U+200B and U+FEFF are not white space
        {"\x1C\x1Fz\xE1\x9A\x81", "\x1C\x1Fz\xE1\x9A\x81",
         "\x1C\x1Fz\xE1\x9A\x81"},                              // nor are U+001C and U+1681
        {"\xC0\xA0z \xA0", "\xC0\xA0z \xA0", "\xC0\xA0z \xA0"}, // an overlong space, a stray byte
        {"\xE3\x80 a\xC2", "\xE3\x80 a\xC2", "\xE3\x80 a\xC2"}, // cut sequences
    };
    for (const auto& [in, both, end] : cases) {
        EXPECT_EQ(trim_unicode_white_space(in), both) << in;
        EXPECT_EQ(trim_unicode_white_space_end(in), end) << in;
    }
}
