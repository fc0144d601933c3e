/*
 * Checks the rule that a fetched firmware list may not be older than one already accepted under
 * the same key id. The timestamp parser and the comparison are tested as plain functions first.
 * The remaining tests run the whole path: a FirmwareWorld publishes a payload, a fetch compares
 * its issue time with the one stored in the data folder, and the file is read back. Several of
 * them write that file before the fetch to set what counts as already seen.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "releases/firmware_catalogue_seen.hpp"
#include "support/firmware_helpers.hpp"

namespace hvn::test {
namespace {

// The form is fixed: four year digits, capital T and Z, and an optional fraction of one to nine
// digits. Offsets are refused even when they mean UTC.
TEST(CatalogueTimestamps, Syntax) {
    struct Case {
        const char* text;
        std::optional<UtcTimestamp> value;
    };
    // The last member is the fraction in nanoseconds, so .5 becomes 500'000'000 and .000000001
    // becomes 1.
    const Case cases[] = {
        {"2030-05-01T10:00:00Z", UtcTimestamp{2030, 5, 1, 10, 0, 0, 0}},
        {"2030-05-01T10:00:00.5Z", UtcTimestamp{2030, 5, 1, 10, 0, 0, 500'000'000}},
        {"2030-05-01T10:00:00.000000001Z", UtcTimestamp{2030, 5, 1, 10, 0, 0, 1}},
        {"0000-13-00T99:99:99Z", UtcTimestamp{0, 13, 0, 99, 99, 99, 0}}, // no range tests
        {"2030-05-01T10:00:00.Z", std::nullopt},                         // 21 characters
        {"2030-05-01T10:00:00.0000000001Z", std::nullopt},               // ten fraction digits
        {"2030-05-01T10:00:00+00:00", std::nullopt},
        {"2030-05-01t10:00:00Z", std::nullopt},
        {"2030-05-01T10:00:00z", std::nullopt},
        {"2030-05-01 10:00:00Z", std::nullopt},
        {"+030-05-01T10:00:00Z", std::nullopt},
        {"30-05-01T10:00:00Z", std::nullopt},
        {"2030-05-01T10:00:00.5aZ", std::nullopt},
        {"2030-05-01T10:0a:00Z", std::nullopt},
        {"2030-05-01T10:00:00\xc3\xa9Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_utc_timestamp(c.text), c.value) << c.text;
    // Fractions of different length compare by value: 499'999'999 is less than 500'000'000.
    EXPECT_LT(*parse_utc_timestamp("2030-05-01T10:00:00.499999999Z"),
              *parse_utc_timestamp("2030-05-01T10:00:00.5Z"));
}

// Calls the comparison without any file: a key id, the list's own time and the stored one go in,
// and the time to store or an error comes out.
TEST(CatalogueFreshness, Rules) {
    const std::string k = "catalogue-1";
    using S = std::optional<std::string>;
    // The variant's alternative decides the expectation. An S means accepted, and an empty S means
    // accepted with nothing to store. A plain string is the error text, so accepted times have to
    // be wrapped in S explicitly.
    struct Case {
        S issued, stored;
        std::variant<S, std::string> outcome; // accepted with what to store, or the error
    };
    const std::string undated = "The firmware list doesn't say when it was signed, and this app "
                                "has seen one from 2030-05-01T10:00:00Z. Try again later. If it "
                                "stays like this, contact HVN support.";
    auto older = [](const std::string& issued, const std::string& seen) {
        return "The firmware list is older than one this app has already seen (signed " + issued +
               ", seen " + seen +
               "). The server may be serving an outdated copy: try again "
               "later. If it stays like this, contact HVN support.";
    };
    // An equal time is accepted, so the same list can be fetched again. The case one nanosecond
    // later shows why times are parsed: as text, "00.000000001Z" sorts before "00Z" because '.'
    // comes before 'Z'. A list time that doesn't parse is treated like a missing one, and a stored
    // text that doesn't parse like nothing stored.
    const Case cases[] = {
        {"2030-05-01T10:00:00Z", std::nullopt, S("2030-05-01T10:00:00Z")},
        {std::nullopt, std::nullopt, S()},
        {"2030-05-01T10:00:00Z", "2030-05-01T10:00:00Z", S("2030-05-01T10:00:00Z")},
        {"2030-05-01T10:00:00.000000001Z", "2030-05-01T10:00:00Z",
         S("2030-05-01T10:00:00.000000001Z")},
        {"2030-04-30T23:59:59.999999999Z", "2030-05-01T10:00:00Z",
         older("2030-04-30T23:59:59.999999999Z", "2030-05-01T10:00:00Z")},
        {"2030-05-01T10:00:00.499999999Z", "2030-05-01T10:00:00.5Z",
         older("2030-05-01T10:00:00.499999999Z", "2030-05-01T10:00:00.5Z")},
        {std::nullopt, "2030-05-01T10:00:00Z", undated},
        {"2030-05-01T10:00:00+00:00", "2030-05-01T10:00:00Z", undated},
        {"2031-01-01T00:00:00Z", "not a time", S("2031-01-01T00:00:00Z")},
    };
    for (const auto& c : cases) {
        auto r = check_catalogue_freshness(k, c.issued, c.stored);
        if (auto* store = std::get_if<S>(&c.outcome)) {
            ASSERT_TRUE(r.ok()) << c.issued.value_or("-");
            EXPECT_EQ(*r, *store);
        } else {
            ASSERT_FALSE(r.ok()) << c.issued.value_or("-");
            EXPECT_EQ(r.error(), std::get<std::string>(c.outcome));
        }
    }
}

// Gives the raw text, so the tests pin the exact bytes of the file and not just its meaning.
std::optional<std::string> seen_file(FirmwareWorld& w) {
    return read_file(w.data_dir() / catalogue_seen_file_name);
}

TEST(CatalogueSeenFile, IsWrittenOnceAndOnlyMovesForward) {
    FirmwareWorld w;
    w.publish(payload());
    ASSERT_TRUE(w.fetch_list().ok);
    EXPECT_EQ(seen_file(w), R"({"catalogue-1":"2030-05-01T10:00:00Z"})");

    // The same catalogue again: accepted, the file left alone.
    const auto path = w.data_dir() / catalogue_seen_file_name;
    // A day in the past, so a rewrite would show as a changed modification time even on a coarse
    // file clock.
    const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(path, stamp);
    ASSERT_TRUE(w.fetch_list().ok);
    EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
    EXPECT_FALSE(std::filesystem::exists(w.data_dir() / "firmware-catalogue-seen.json.tmp"));
}

// With nothing seen yet, an undated list is accepted and leaves no file. The next dated list
// therefore sets the first time, even one as old as 2001.
TEST(CatalogueSeenFile, UndatedWithoutSeenTimeStoresNothing) {
    FirmwareWorld w;
    w.publish(payload(json::array(), std::nullopt));
    ASSERT_TRUE(w.fetch_list().ok);
    EXPECT_FALSE(seen_file(w));
    w.publish(payload(json::array(), "2001-01-01T00:00:00Z"));
    ASSERT_TRUE(w.fetch_list().ok);
    EXPECT_EQ(seen_file(w), R"({"catalogue-1":"2001-01-01T00:00:00Z"})");
}

// None of these contents may block a fetch. The last one holds a time of 2040, which would refuse
// the 2030 list if the text after the object were overlooked.
TEST(CatalogueSeenFile, UnusableFilesCountAsEmpty) {
    for (const std::string& content :
         {std::string(R"({"catalogue-1":5,"other":"2040-01-01T00:00:00Z"})"), std::string("[]"),
          std::string("{"), std::string(R"({"catalogue-1":"2040-01-01T00:00:00Z"} x)")}) {
        // A fresh world for each content, so a file stored in one round can't affect the next.
        FirmwareWorld w;
        std::filesystem::create_directories(w.data_dir());
        std::ofstream(w.data_dir() / catalogue_seen_file_name) << content;
        w.publish(payload());
        ASSERT_TRUE(w.fetch_list().ok) << content;
        // In the first content "other" holds a proper time, yet it is gone too: one member of the
        // wrong type discards the whole file.
        EXPECT_EQ(seen_file(w), R"({"catalogue-1":"2030-05-01T10:00:00Z"})") << content;
    }
    // Of two members with one name the later counts; a stored text that is no time is none.
    FirmwareWorld w;
    std::filesystem::create_directories(w.data_dir());
    // If the first member counted, 2040 would refuse the list. The k2 entry isn't a time either,
    // but it is a string, so the file stays usable and k2 is written back unchanged.
    std::ofstream(w.data_dir() / catalogue_seen_file_name)
        << R"({"catalogue-1":"2040-01-01T00:00:00Z","catalogue-1":"garbage","k2":"x"})";
    w.publish(payload());
    ASSERT_TRUE(w.fetch_list().ok);
    EXPECT_EQ(seen_file(w), R"({"catalogue-1":"2030-05-01T10:00:00Z","k2":"x"})");
}

// A time of 2099 under another id would refuse this list if ids shared one time. Both entries must
// be in the file afterwards.
TEST(CatalogueSeenFile, KeyIdsAreTrackedApart) {
    FirmwareWorld w;
    std::filesystem::create_directories(w.data_dir());
    std::ofstream(w.data_dir() / catalogue_seen_file_name)
        << R"({"catalogue-0":"2099-01-01T00:00:00Z"})";
    w.publish(payload());
    ASSERT_TRUE(w.fetch_list().ok);
    EXPECT_EQ(seen_file(w),
              R"({"catalogue-0":"2099-01-01T00:00:00Z","catalogue-1":"2030-05-01T10:00:00Z"})");
}

// The list itself was verified, so failing to remember its time must not keep the user from
// getting it.
TEST(CatalogueSeenFile, AStoreThatFailsIsOnlyAWarning) {
    FirmwareWorld w;
    // A file where the data folder should be: it cannot be created.
    std::filesystem::remove_all(w.data_dir());
    std::ofstream(w.data_dir()) << "not a folder";
    w.publish(payload());
    LogCapture logs;
    auto o = w.fetch_list();
    EXPECT_TRUE(o.ok) << o.value;
    bool warned = false;
    // Compares just the fixed start of the line, as the cause of the failure follows it.
    for (const auto& line : logs.lines(firmware_log_target))
        warned =
            warned || line.rfind("WARN Couldn't store the firmware list's issue time: ", 0) == 0;
    EXPECT_TRUE(warned);
}

// Runs several fetches against one data folder, where each may read and store the seen time.
TEST(CatalogueSeenFile, OverlappingFetchesNeverLoseATime) {
    FirmwareWorld w;
    w.publish(payload());
    std::vector<std::uint64_t> ids;
    // All eight are started before the first wait, so their file steps can overlap.
    for (int i = 0; i < 8; ++i)
        ids.push_back(w.app->start("fetch_firmware_catalogue"));
    for (auto id : ids) {
        auto o = w.app->transport->wait(id, std::chrono::seconds(30));
        // A wait may return no outcome, so that is tested before ok is read.
        ASSERT_TRUE(o && o->ok);
    }
    EXPECT_EQ(seen_file(w), R"({"catalogue-1":"2030-05-01T10:00:00Z"})");
}

} // namespace
} // namespace hvn::test
