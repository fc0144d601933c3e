// The licence notices: the file the build writes beside the executable, and opening it with the
// system's default handler.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "pedal/hid_service.hpp"
#include "shell/text.hpp"
#include "support/test_support.hpp"

namespace hvn::test {
namespace {

class PedalNotices : public ::testing::Test {
protected:
    TestApp app;
    std::filesystem::path notices() const {
        return app.root() / "resources" / "licenses" / "THIRD-PARTY-NOTICES.txt";
    }
    void install() {
        std::filesystem::create_directories(notices().parent_path());
        std::ofstream(notices()) << "notices\n";
    }
};

TEST_F(PedalNotices, OpensTheInstalledFile) {
    install();
    LogCapture logs;
    auto o = app.invoke("open_third_party_notices");
    EXPECT_TRUE(o.ok);
    // Success carries no value, just null; the effect is seen in the path the opener noted.
    EXPECT_EQ(o.value, nullptr);
    EXPECT_THAT(app.opener->opened, testing::ElementsAre(notices().string()));
    EXPECT_THAT(
        logs.lines(hid_service_log_target),
        testing::ElementsAre("INFO Opening the licence notices \"" + notices().string() + "\""));
}

TEST_F(PedalNotices, AMissingFileOrAFolderIsMissing) {
    LogCapture logs;
    auto o = app.invoke("open_third_party_notices");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, "The licence notices are missing: " + notices().string());
    // This creates a folder under the very name of the file, so the second call shows that
    // existing isn't enough: it has to be a file.
    std::filesystem::create_directories(notices());
    EXPECT_EQ(app.invoke("open_third_party_notices").value,
              "The licence notices are missing: " + notices().string());
    // A missing file is told to the caller alone, with no log line and no call to the opener.
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(app.opener->opened.empty());
}

TEST_F(PedalNotices, AFailingOpenerIsReported) {
    install();
    app.opener->fail_with = "no handler";
    LogCapture logs;
    auto o = app.invoke("open_third_party_notices");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, "Could not open the licence notices " + notices().string() + ": no handler");
    // The answer shows the path as it is, while the log shows it in its quoted form.
    EXPECT_EQ(logs.lines(hid_service_log_target).back(),
              "ERROR Could not open the licence notices \"" + notices().string() +
                  "\": no handler");
}

TEST(PedalNoticesPath, QuotedFormEscapes) {
    EXPECT_EQ(debug_quoted("C:\\Program Files\\\"HVN\"\n\t\x01"),
              "\"C:\\\\Program Files\\\\\\\"HVN\\\"\\n\\t\\u{1}\"");
    // Letters outside ASCII pass through unescaped.
    EXPECT_EQ(debug_quoted("/opt/hvn/l\xC3\xA9"), "\"/opt/hvn/l\xC3\xA9\"");
}

// The notices the build writes beside the executable carry each C++ library compiled into it, by
// the version it was compiled against, with its copyright and licence.
TEST(PedalNoticesFile, CarriesTheLibrariesCompiledIn) {
    std::ifstream in(std::filesystem::path(HVN_BINARY_DIR) / "licenses" /
                     "THIRD-PARTY-NOTICES.txt");
    ASSERT_TRUE(in) << "the build wrote no licence notices";
    std::ostringstream text;
    text << in.rdbuf();
    const std::string notices = text.str();
    // The versions come from the headers' macros, so the test follows a library update by itself.
    // FMT_VERSION packs three numbers into one: 100201 gives 10, 2 and 1. The doubled braces print
    // as single ones.
    const std::string compiled_in[][2] = {
        {fmt::format("nlohmann/json {}.{}.{}", NLOHMANN_JSON_VERSION_MAJOR,
                     NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH),
         "Niels Lohmann"},
        {fmt::format("{{fmt}} {}.{}.{}", FMT_VERSION / 10000, FMT_VERSION / 100 % 100,
                     FMT_VERSION % 100),
         "Victor Zverovich"},
    };
    for (const auto& [heading, copyright] : compiled_in) {
        SCOPED_TRACE(heading);
        // The newline in front and the licence line behind tie the match to a whole heading, so
        // the name inside running text doesn't count.
        const auto at = notices.find("\n" + heading + "\nLicence: MIT\n");
        ASSERT_NE(at, std::string::npos);
        // A line of 80 equals signs opens the next entry. For the last entry none is found, and
        // the huge length that results makes substr take everything up to the end.
        const auto next = notices.find("\n" + std::string(80, '=') + "\n", at);
        const std::string entry = notices.substr(at, next - at);
        EXPECT_THAT(entry, testing::HasSubstr(copyright));
        EXPECT_THAT(entry, testing::HasSubstr("Permission is hereby granted, free of charge"));
    }
}

} // namespace
} // namespace hvn::test
