// Opening the licence notices with the system's default handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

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
    std::filesystem::create_directories(notices());
    EXPECT_EQ(app.invoke("open_third_party_notices").value,
              "The licence notices are missing: " + notices().string());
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
    EXPECT_EQ(logs.lines(hid_service_log_target).back(),
              "ERROR Could not open the licence notices \"" + notices().string() +
                  "\": no handler");
}

TEST(PedalNoticesPath, QuotedFormEscapes) {
    EXPECT_EQ(debug_quoted("C:\\Program Files\\\"HVN\"\n\t\x01"),
              "\"C:\\\\Program Files\\\\\\\"HVN\\\"\\n\\t\\u{1}\"");
    EXPECT_EQ(debug_quoted("/opt/hvn/l\xC3\xA9"), "\"/opt/hvn/l\xC3\xA9\"");
}

} // namespace
} // namespace hvn::test
