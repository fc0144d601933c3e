/*
 * Checks the readers of the small JSON texts the updater depends on: the channel's update file,
 * the update settings and the pending-update record, plus the choice of history notes to show. The
 * tests work on strings alone and need neither a server nor an application. They fix three degrees
 * of strictness: a broken update file or pending record is refused with an error, an unusable
 * history or firmware entry is dropped while the rest of the file stays, and broken settings fall
 * back to the defaults as a whole. Results are compared by value, and warnings are read through a
 * log capture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "update/app_update.hpp"
#include "update/app_update_file.hpp"

namespace hvn {
namespace {

// Both arguments are pasted in as raw JSON. The extra text follows the platforms directly, so it
// has to bring its own leading comma, as in ,"firmware":null.
std::string file_with(const std::string& platforms, const std::string& extra = "") {
    return R"({"version":"1.3.0","notes":"New","platforms":)" + platforms + extra + "}";
}

// A single installer entry that passes the checks on signature, address and file name, so a case
// built on it fails only for the part it changes.
constexpr const char* good_platform =
    R"({"linux-x86_64-appimage":{"signature":"c2ln","url":"https://h.example/a/HVN_1.3.0.AppImage"}})";

// Whitespace around the object and unknown fields at the top level, in an installer entry and in a
// history entry are accepted. The installer's file name says 1.2.4 while the file offers 1.3.0,
// which shows that the two aren't compared.
TEST(UpdateFile, ReadsAValidFile) {
    auto f = read_update_file(
        R"(  {"version":"1.3.0","notes":"New","pub_date":null,"extra":[1,2],)"
        R"("platforms":{"windows-x86_64":{"signature":"c2ln","url":"https://h.example/Setup_1.2.4-x64.exe","x":1},)"
        R"("other-key":{"signature":"c2ln","url":"https://h.example/o.bin"}},)"
        R"("history":[{"version":"1.3.0","notes":"New","y":2}],"firmware":"2.1.0"}  )");
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->version, "1.3.0");
    EXPECT_EQ(f->notes, "New");
    ASSERT_EQ(f->platforms.size(), 2u);
    ASSERT_TRUE(f->platform("windows-x86_64"));
    EXPECT_EQ(f->platform("windows-x86_64")->url, "https://h.example/Setup_1.2.4-x64.exe");
    EXPECT_EQ(f->history, (std::vector<VersionNotes>{{"1.3.0", "New"}}));
    EXPECT_EQ(f->firmware, "2.1.0");

    // Only the version and the platforms are required; the other fields come back empty or unset.
    auto bare =
        read_update_file(R"({"version":"1.3.0","platforms":)" + std::string(good_platform) + "}");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->notes, "");
    EXPECT_TRUE(bare->history.empty());
    EXPECT_FALSE(bare->firmware);
}

TEST(UpdateFile, RefusesEachKindOfBadFile) {
    struct Case {
        std::string body;
        std::string error; // the whole text, or its beginning when it ends in "..."
    };
    // A std::string is needed here because the cases join it to string literals with +, which two
    // plain character pointers don't allow.
    const std::string p = good_platform;
    const std::vector<Case> cases = {
        {"", "the update file isn't valid: ..."},
        {"not json", "the update file isn't valid: ..."},
        {file_with(p) + " x", "the update file isn't valid: ..."},
        {"[1]", "the update file isn't valid: invalid type: sequence, expected struct UpdateFile"},
        {R"({"notes":"x","platforms":)" + p + "}",
         "the update file isn't valid: missing field `version`"},
        {R"({"version":"1.3.0"})", "the update file isn't valid: missing field `platforms`"},
        {R"({"version":"1.3.0","version":"1.3.1","platforms":)" + p + "}",
         "the update file isn't valid: duplicate field `version`"},
        {R"({"version":"1.3.0","platforms":{"k":{"url":"https://h/a","url":"https://h/b","signature":"s"}}})",
         "the update file isn't valid: duplicate field `url`"},
        {R"({"version":"1.3.0","notes":null,"platforms":)" + p + "}",
         "the update file isn't valid: invalid type: null, expected a string at `notes`"},
        {R"({"version":3,"platforms":)" + p + "}", "the update file isn't valid: ..."},
        {R"({"version":"1.3.0","platforms":[]})", "the update file isn't valid: ..."},
        {R"({"version":"1.3.0","firmware":7,"platforms":)" + p + "}",
         "the update file isn't valid: ..."},
        {R"({"version":"1.3.0","platforms":{"k":{"url":"https://h/a"}}})",
         "the update file isn't valid: missing field `signature`..."},
        {R"({"version":"1.3","platforms":)" + p + "}", R"(the update file has version "1.3")"},
        {R"({"version":"v1.3.0","platforms":)" + p + "}",
         R"(the update file has version "v1.3.0")"},
        {R"({"version":"1.3.0+b","platforms":)" + p + "}",
         R"(the update file has version "1.3.0+b")"},
        {R"({"version":"1.3.0","platforms":{}})", "the update file names no installer"},
        {file_with(R"({"k":{"signature":"s","url":"HTTPS://h/a.bin"}})"),
         "the update file's k installer isn't on an https:// address"},
        {file_with(R"({"k":{"signature":"s","url":"http://h/a.bin"}})"),
         "the update file's k installer isn't on an https:// address"},
        {file_with(R"({"k":{"signature":" \t\n ","url":"https://h/a.bin"}})"),
         "the update file's k installer has no signature"},
        {file_with(R"({"k":{"signature":"s","url":"https://h/a/"}})"),
         "the update file's k installer has an unusable file name"},
        {file_with(R"({"k":{"signature":"s","url":"https://h/a.bin?x=1"}})"),
         "the update file's k installer has an unusable file name"},
        {file_with(R"({"k":{"signature":"s","url":"https://h/a%20b.bin"}})"),
         "the update file's k installer has an unusable file name"},
    };
    for (const auto& c : cases) {
        auto f = read_update_file(c.body);
        ASSERT_FALSE(f) << c.body;
        // The three dots are cut off before comparing, so "the update file isn't valid: ..."
        // checks only the part up to the space after the colon. This keeps the test independent of
        // how the rest of the message is worded.
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(f.error().starts_with(c.error.substr(0, c.error.size() - 3)))
                << c.body << " -> " << f.error();
        } else {
            EXPECT_EQ(f.error(), c.error) << c.body;
        }
    }
}

TEST(UpdateFile, CutsNotesAtCharactersNotBytes) {
    // 5000 characters of three bytes make 15,000 bytes. The limit is 4000 characters, so 12,000
    // bytes must remain; a cut at 4000 bytes would split a character, since 4000 isn't a multiple
    // of three.
    std::string long_notes;
    for (int i = 0; i < 5000; ++i)
        long_notes += "\xE2\x82\xAC"; // three bytes each
    auto f = read_update_file(R"({"version":"1.3.0","notes":")" + long_notes + R"(","platforms":)" +
                              std::string(good_platform) + "}");
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->notes.size(), 4000u * 3);
    EXPECT_EQ(f->notes, long_notes.substr(0, 12000));
    // Text shorter than the limit comes back unchanged.
    EXPECT_EQ(cut_chars("abc", 5), "abc");
    // The second character takes two bytes, so two characters are three bytes here and the "z" is
    // dropped.
    EXPECT_EQ(cut_chars("a\xC3\xA9z", 2), "a\xC3\xA9");
}

// A bad history doesn't cost the user the update: the file is still accepted, its history is left
// empty and one warning is logged.
TEST(UpdateFile, DropsAnUnusableHistoryWithAWarning) {
    struct Case {
        std::string history;
        std::string warning;
    };
    // This text stops where the reason for the failure begins, which is why the lines are compared
    // by their beginning.
    const std::string list_warning =
        "WARN App update: the update file's history isn't a list of versions with notes; "
        "showing its notes: ";
    // This warning is for a history that has the right form but unfit content: one list has no
    // entry for the offered 1.3.0, the other has an entry whose version is only "1.2".
    const std::string usable_warning =
        "WARN App update: the 1.3.0 update file's history isn't usable; showing its notes";
    const std::vector<Case> cases = {
        {R"("text")", list_warning},
        {"null", list_warning},
        {R"([{"version":"1.3.0"}])", list_warning},
        {R"([{"version":"1.3.0","notes":"a","notes":"b"}])", list_warning},
        {R"([{"version":"1.2.9","notes":"old"}])", usable_warning},
        {R"([{"version":"1.3.0","notes":"n"},{"version":"1.2","notes":"x"}])", usable_warning},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the count of exactly one warning free of lines from
        // the case before.
        test::LogCapture logs;
        auto f = read_update_file(file_with(good_platform, R"(,"history":)" + c.history));
        ASSERT_TRUE(f) << c.history << ": " << f.error();
        EXPECT_TRUE(f->history.empty()) << c.history;
        const auto lines = logs.lines(app_update_log_target);
        ASSERT_EQ(lines.size(), 1u) << c.history;
        EXPECT_TRUE(lines[0].starts_with(c.warning)) << lines[0];
    }
    // A two-element array is a record too.
    auto pairs = read_update_file(file_with(good_platform, R"(,"history":[["1.3.0","n"]])"));
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->history, (std::vector<VersionNotes>{{"1.3.0", "n"}}));
}

// "2.1" lacks its third part and null is no text, yet in both cases the file itself is still
// accepted and only the firmware entry stays unset.
TEST(UpdateFile, DropsAFirmwareTextThatIsNoVersion) {
    auto f = read_update_file(file_with(good_platform, R"(,"firmware":"2.1")"));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->firmware);
    auto n = read_update_file(file_with(good_platform, R"(,"firmware":null)"));
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->firmware);
}

TEST(UpdateFile, NotesHistoryBetweenRunningAndOffered) {
    // Gives each version its own note, such as "n1.2.9" for 1.2.9, so a test only has to list
    // versions.
    const auto notes = [](std::vector<std::string> versions) {
        std::vector<VersionNotes> out;
        for (auto& v : versions)
            out.push_back({v, "n" + v});
        return out;
    };
    // Reduces the result to its versions, in order, so that the expected lists stay short.
    const auto versions = [](const std::vector<VersionNotes>& list) {
        std::vector<std::string> out;
        for (auto& n : list)
            out.push_back(n.version);
        return out;
    };
    // The running version is excluded and the offered one included: of these five entries 1.2.3
    // and 1.4.0 fall outside, the repeated 1.2.9 is kept once, and the result runs from newest to
    // oldest.
    EXPECT_EQ(versions(history_notes_between(notes({"1.3.0", "1.2.9", "1.2.3", "1.2.9", "1.4.0"}),
                                             "1.2.3", "1.3.0", {})),
              (std::vector<std::string>{"1.3.0", "1.2.9"}));

    // 1.2.9 has two records, one of them without a withdrawal. A single withdrawn record is enough
    // to leave a version's notes out, so only 1.3.0 remains.
    std::vector<AppRelease> catalogue = {{"1.2.8", false, AppWithdrawal{"2030-01-01", "bad"}},
                                         {"1.2.9", false, std::nullopt},
                                         {"1.2.9", false, AppWithdrawal{"2030-01-02", "worse"}}};
    EXPECT_EQ(versions(history_notes_between(notes({"1.2.8", "1.2.9", "1.3.0"}), "1.2.3", "1.3.0",
                                             catalogue)),
              (std::vector<std::string>{"1.3.0"}));

    // The 25 versions run upward from 1.2.101 to 1.2.125. At most 20 are kept and they are the
    // newest, so the result starts at 1.2.125 and ends at 1.2.106.
    std::vector<std::string> many;
    for (int i = 1; i <= 25; ++i)
        many.push_back("1.2." + std::to_string(100 + i));
    const auto kept = versions(history_notes_between(notes(many), "1.2.3", "1.3.0", {}));
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.front(), "1.2.125");
    EXPECT_EQ(kept.back(), "1.2.106");

    // Equal precedence keeps file order; only identical texts collapse.
    EXPECT_EQ(versions(history_notes_between(notes({"1.3.0-01", "1.3.0-1", "1.3.0-1"}), "1.2.3",
                                             "1.3.0", {})),
              (std::vector<std::string>{"1.3.0-01", "1.3.0-1"}));
}

// Settings are read without an error path: text that can't be used gives the defaults, which are
// automatic downloads on and nothing skipped.
TEST(UpdateSettingsFile, ReadsOrFallsBackToTheDefaults) {
    struct Case {
        std::string text;
        bool auto_download;
        std::optional<std::string> skipped;
    };
    // One bad field discards the whole text, including the fields that were fine: a skipped value
    // of 3 also loses autoDownload false, and an autoDownload of "no" also loses the skipped
    // version. A repeated field or trailing text has the same effect, while an unknown field is
    // ignored.
    const std::vector<Case> cases = {
        {"", true, std::nullopt},
        {"{}", true, std::nullopt},
        {R"({"skipped":"1.3.0"})", true, "1.3.0"},
        {R"({"autoDownload":false,"skipped":null,"other":1})", false, std::nullopt},
        {R"({"autoDownload":"no","skipped":"1.3.0"})", true, std::nullopt},
        {R"({"autoDownload":false,"autoDownload":false})", true, std::nullopt},
        {R"({"autoDownload":false} x)", true, std::nullopt},
        {R"({"skipped":3,"autoDownload":false})", true, std::nullopt},
        {"[]", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = parse_update_settings(c.text);
        EXPECT_EQ(s.auto_download, c.auto_download) << c.text;
        EXPECT_EQ(s.skipped, c.skipped) << c.text;
    }
    // A skipped version that isn't set is written as null and not left out, and the order of the
    // fields is fixed.
    EXPECT_EQ(UpdateSettings{}.to_json().dump(), R"({"autoDownload":true,"skipped":null})");
}

TEST(PendingUpdateFile, ReadsItsFormAndRefusesTheRest) {
    // An entry of notesByVersion may be an object or a pair of version and notes, and one list may
    // mix both forms. The unknown field is ignored.
    auto p = parse_pending(
        R"({"from":"1.2.3","to":"1.3.0","notes":"n","notesByVersion":[{"version":"1.3.0","notes":"n"},["1.2.9","m"]],"x":1})");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->from, "1.2.3");
    EXPECT_EQ(p->to, "1.3.0");
    EXPECT_EQ(p->notes_by_version, (std::vector<VersionNotes>{{"1.3.0", "n"}, {"1.2.9", "m"}}));
    // The notes must be present but may be empty. The list by version is optional, and an empty
    // one is left out again on writing, so this text comes back unchanged.
    auto bare = parse_pending(R"({"from":"1.2.3","to":"1.3.0","notes":""})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->notes_by_version.empty());
    EXPECT_EQ(bare->to_json().dump(), R"({"from":"1.2.3","to":"1.3.0","notes":""})");
    Pending full{"1.2.3", "1.3.0", "n", {{"1.3.0", "n"}}};
    EXPECT_EQ(
        full.to_json().dump(),
        R"({"from":"1.2.3","to":"1.3.0","notes":"n","notesByVersion":[{"version":"1.3.0","notes":"n"}]})");

    // Unlike the history of an update file, a broken notesByVersion refuses the whole record. The
    // other texts lack the notes, repeat a field, have a number for a version or aren't JSON.
    for (const char* bad : {
             R"({"from":"1.2.3","to":"1.3.0"})",
             R"({"from":"1.2.3","to":"1.3.0","notes":"n","to":"1.3.1"})",
             R"({"from":"1.2.3","to":"1.3.0","notes":"n","notesByVersion":[{"version":"1.3.0"}]})",
             R"({"from":"1.2.3","to":"1.3.0","notes":"n","notesByVersion":"x"})",
             R"({"from":"1.2.3","to":1,"notes":"n"})",
             "not json",
         })
        EXPECT_FALSE(parse_pending(bad)) << bad;
}

} // namespace
} // namespace hvn
