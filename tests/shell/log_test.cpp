/*
 * Pins the form of a log line, which levels are kept for which targets, and how the log file is
 * created, kept within 2'000'000 bytes and begun afresh. The LogLine and LogLevels tests call the
 * formatting and filtering functions directly and touch no file. The LogFile tests prepare the
 * disk first, then call log::configure, write, and read the file back at once, so they depend on
 * each line having reached the file when the write returns.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "shell/log.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// A file that cannot be opened reads as an empty text, so a check that something is absent also
// passes when the file is missing; the tests pair it with a check that something is present.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The log service is process-wide: each test points it at its own file and restores quiet mode.
class LogFile : public ::testing::Test {
protected:
    // Must stay declared before file, whose initialiser uses it.
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "logs" / "HVN Duziro Configurator.log";
    // Runs before the fixture's members are destroyed, so the log lets go of the file before dir
    // goes away.
    void TearDown() override { (void)log::configure({false, std::nullopt}); }
};

TEST(LogLine, FormIsDateTimeTargetLevelMessageInUtc) {
    // 2026-03-04 05:06:07 UTC
    const auto t = std::chrono::system_clock::from_time_t(1772600767);
    EXPECT_EQ(log::format_line(t, {log::Level::info, "hvn_configurator_lib::firmware", "Flashed"}),
              "[2026-03-04][05:06:07][hvn_configurator_lib::firmware][INFO] Flashed\n");
    EXPECT_EQ(log::format_line(t, {log::Level::error, "webview", "x"}),
              "[2026-03-04][05:06:07][webview][ERROR] x\n");
    // An empty message still leaves the space after the level.
    EXPECT_EQ(log::format_line(t, {log::Level::trace, "t", ""}),
              "[2026-03-04][05:06:07][t][TRACE] \n");
}

TEST(LogLine, ControlCharactersCannotStartALineOfTheirOwn) {
    const auto t = std::chrono::system_clock::from_time_t(0);
    const std::string forged = "ok\n[2026-01-01][00:00:00][hvn_configurator_lib::lib][ERROR] fake";
    const std::string line = log::format_line(t, {log::Level::info, "webview", forged});
    // The one line feed counted is the line's own end; the one inside the message was written as a
    // backslash and an n.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_NE(line.find("ok\\n[2026-01-01]"), std::string::npos);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the d
    // would become part of \x1b.
    EXPECT_EQ(log::escape_controls("a\rb\tc\x1b"
                                   "d\x7f"),
              "a\\rb\\tc\\x1bd\\x7f");
    // These bytes are U+0085 and U+2028 in UTF-8, line breaks outside ASCII, and are written as
    // code points.
    EXPECT_EQ(log::escape_controls("x\xc2\x85y\xe2\x80\xa8z"), "x\\u{85}y\\u{2028}z");
    // Escaping has to work on whole characters: ß ends in the byte 9f and ✓ in 9c 93, which taken
    // singly would fall among the control codes 80 to 9f.
    EXPECT_EQ(log::escape_controls("Grüße ✓"), "Grüße ✓");
    // Targets come from the page too ("webview::<location>").
    const std::string t2 = log::format_line(t, {log::Level::info, "webview::a\nb", "m"});
    EXPECT_EQ(std::count(t2.begin(), t2.end(), '\n'), 1);
}

// The rule for hvn_shell::http also covers the modules below it, such as its connection. A number
// outside the range, like 0, gives no level instead of the nearest one.
TEST(LogLevels, HttpClientModulesFromInfoOnlyOwnModulesEveryLevel) {
    EXPECT_FALSE(log::enabled(log::Level::debug, "hvn_shell::http"));
    EXPECT_FALSE(log::enabled(log::Level::trace, "hvn_shell::http::connection"));
    EXPECT_TRUE(log::enabled(log::Level::info, "hvn_shell::http"));
    EXPECT_TRUE(log::enabled(log::Level::trace, "hvn_configurator_lib::device"));
    EXPECT_TRUE(log::enabled(log::Level::debug, "webview"));
    EXPECT_EQ(log::level_from_number(0), std::nullopt);
    EXPECT_EQ(log::level_from_number(5), log::Level::error);
}

TEST_F(LogFile, CreatesFolderAndAppendsLines) {
    ASSERT_TRUE(log::configure({false, file}).ok());
    HVN_LOG_TRACE("hvn_configurator_lib::lib", "lowest {}", 1);
    // Filtered out by its target's level, so it must be missing from the lines compared at the
    // end.
    HVN_LOG_DEBUG("hvn_shell::http", "hidden");
    HVN_LOG_WARN("hvn_configurator_lib::device", "Resending");
    const std::string text = read_all(file);
    const std::regex line(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([^\]]+)\]\[([A-Z]+)\] (.*))");
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        got.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"hvn_configurator_lib::lib|TRACE|lowest 1",
                                             "hvn_configurator_lib::device|WARN|Resending"}));
}

TEST_F(LogFile, WriteThatWouldPassTheLimitBeginsAFreshFile) {
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream f(file, std::ios::binary);
        f << std::string(1'999'990, 'x');
    }
    ASSERT_TRUE(log::configure({false, file}).ok());
    EXPECT_EQ(std::filesystem::file_size(file), 1'999'990u); // kept: still under the limit
    log::write(log::Level::info, "t", "a twenty-byte line"); // the line is longer than 10 bytes
    const std::string text = read_all(file);
    // The new line holds no x of its own, so finding none shows that the old content is gone
    // entirely.
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_NE(text.find("a twenty-byte line"), std::string::npos);
}

// A file of exactly the limit has no room for another line and is emptied by configure itself,
// while the one of 1'999'990 bytes above is kept until a write.
TEST_F(LogFile, FileLeftAtTheLimitIsBegunAfreshAtStart) {
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream f(file, std::ios::binary);
        f << std::string(2'000'000, 'x');
    }
    ASSERT_TRUE(log::configure({false, file}).ok());
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(LogFile, ExactlyFillingTheFileIsAllowed) {
    std::filesystem::create_directories(file.parent_path());
    // Measures a line of the same target, level and message. The time has a fixed width, so the
    // size holds even if the clock moves on: 34 bytes, which leaves 1'999'966 to fill.
    const std::string probe =
        log::format_line(std::chrono::system_clock::now(), {log::Level::info, "t", "m"});
    {
        std::ofstream f(file, std::ios::binary);
        f << std::string(2'000'000 - probe.size(), 'x');
    }
    ASSERT_TRUE(log::configure({false, file}).ok());
    log::write(log::Level::info, "t", "m");
    EXPECT_EQ(std::filesystem::file_size(file), 2'000'000u);
    log::write(log::Level::info, "t", "m");
    // This line would have passed the limit, so the file now holds it alone.
    EXPECT_EQ(std::filesystem::file_size(file), probe.size());
}

TEST_F(LogFile, FolderRemovedWhileRunningIsMadeAgainByTheNextLine) {
    ASSERT_TRUE(log::configure({false, file}).ok());
    log::write(log::Level::info, "t", "first");
    // An open file can be unlinked on POSIX and still take writes, so a log that only kept its
    // handle would lose the second line without an error.
    std::filesystem::remove_all(file.parent_path());
    log::write(log::Level::info, "t", "second");
    const std::string text = read_all(file);
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("second"), std::string::npos);
}

TEST_F(LogFile, UnopenableFileFailsConfiguration) {
    // The parent folder exists after this, so only opening the file can fail.
    std::filesystem::create_directories(file); // a folder where the file should be
    EXPECT_FALSE(log::configure({false, file}).ok());
}

} // namespace
} // namespace hvn
