/*
 * Pins down which version strings parse and how the parsed ones rank. One table covers acceptance,
 * an ascending list fixes the order, and the last test takes ties and texts that do not parse. The
 * comparison is handed raw strings, so a text the parser refuses still has to give a plain false.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/app_update_version.hpp"

namespace hvn {
namespace {

TEST(AppVersion, ParsesOnlyTheAcceptedForms) {
    struct Case {
        const char* text;
        bool parses;
    };
    const std::vector<Case> cases = {
        {"1.2.3", true},
        {"0.0.0", true},
        {"999999999.0.0", true},
        {"1.2.3-rc.1", true},
        {"1.0.0-alpha.beta.007", true},
        {"1.0.0-0A1", true},
        {"01.2.3", false},
        {"1.02.3", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"v1.2.3", false},
        {" 1.2.3", false},
        {"1.2.3 ", false},
        {"1.2.3+build.5", false},
        {"1.2.3-rc.1+build", false},
        {"1000000000.0.0", false},
        {"1.2.3-", false},
        {"1.2.3-rc..1", false},
        {"1.2.3-rc-1", false},
        {"1.2.3-rc_1", false},
        {"1.2.3-.rc", false},
        {"1..3", false},
        {"", false},
        {"a.b.c", false},
        {"1.2.-3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_app_version(c.text).has_value(), c.parses) << c.text;
    const auto v = parse_app_version("12.0.7-beta.2");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 12u);
    EXPECT_EQ(v->minor, 0u);
    EXPECT_EQ(v->patch, 7u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"beta", "2"}));
}

TEST(AppVersion, OrdersByPrecedence) {
    // Keep this list strictly ascending, because the loops below take the index as the rank.
    // Numeric identifiers compare by value and stand below text, so 2 comes before 10 and 10
    // before RC.
    const std::vector<std::string> increasing = {
        "0.9.99",
        "1.0.0-1",
        "1.0.0-2",
        "1.0.0-10",
        "1.0.0-RC",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-alpha1",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.2.9",
        "1.2.10",
        "1.10.0",
        "2.0.0",
        // 20 digits do not fit in 64 bits, so that identifier counts as text, above any number.
        "3.0.0-99999999999999999999",
        "3.0.0-a",
    };
    // Pairs run in both directions and include i == j, so a version newer than itself would fail
    // here too.
    for (std::size_t i = 0; i < increasing.size(); ++i)
        for (std::size_t j = 0; j < increasing.size(); ++j)
            EXPECT_EQ(is_newer_version(increasing[i], increasing[j]), i > j)
                << increasing[i] << " over " << increasing[j];
}

TEST(AppVersion, EqualPrecedenceIsNotNewerAndUnparsableIsNeverNewer) {
    // A leading zero is accepted in a pre-release identifier and leaves its value alone: 01 equals
    // 1.
    EXPECT_FALSE(is_newer_version("1.0.0-01", "1.0.0-1"));
    EXPECT_FALSE(is_newer_version("1.0.0-1", "1.0.0-01"));
    EXPECT_EQ(compare_app_versions(*parse_app_version("1.0.0-01"), *parse_app_version("1.0.0-1")),
              std::strong_ordering::equal);
    EXPECT_FALSE(is_newer_version("1.2.3", "1.2.3"));
    // Text that does not parse gives false on either side, even where its numbers look higher, as
    // with 9.9.9+build against 1.2.3.
    EXPECT_FALSE(is_newer_version("1.2.3", "not a version"));
    EXPECT_FALSE(is_newer_version("not a version", "1.2.3"));
    EXPECT_FALSE(is_newer_version("9.9.9+build", "1.2.3"));
    EXPECT_FALSE(is_newer_version("2.0.0", "1.2.3+build"));
    EXPECT_TRUE(is_newer_version("1.2.10", "1.2.9"));
}

} // namespace
} // namespace hvn
