/*
 * Checks the dispatcher through a test app: how names are matched, what stored start-up state a
 * command answers with, and how failures reach the caller. Three tests use invoke, which hands
 * back the finished answer; the last starts many calls and collects each answer from the transport
 * by id. The tests build their own apps, so nothing carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/server.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

using namespace std::chrono_literals;

TEST(Dispatcher, NamesMatchExactly) {
    test::TestApp t;
    // Wrong case, a trailing space, one letter too many, one too few and no name at all: trimming,
    // case folding or prefix matching would let one of them through.
    for (const char* name :
         {"PLATFORM_INFO", "platform_info ", "platform_infox", "platform_inf", ""}) {
        auto o = t.invoke(name);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.value, "Command " + std::string(name) + " not found");
    }
    // An argument the command doesn't know is ignored, not refused.
    auto o = t.invoke("platform_info", json{{"extra", 1}});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.value.dump(), R"({"os":"linux","steamos":false})");
    // Same answer every time.
    EXPECT_EQ(t.invoke("platform_info").value, o.value);
}

TEST(Dispatcher, ServerInfoAnswersWhatStartUpStored) {
    test::TestApp none;
    EXPECT_EQ(none.invoke("server_info").value.dump(),
              R"({"url":null,"kind":"none","problem":"This build has no HVN server configured"})");
    EXPECT_FALSE(server_base_url(none.app()));

    AppConfig c;
    // Start-up trims the spaces and both closing slashes, so the stored base ends in "/v1" and
    // paths can be appended to it.
    c.server_base = "  https://hvn.example.test/configurator/v1//  ";
    test::TestApp remote({.config = c, .run_setup = true, .window = {}});
    EXPECT_EQ(
        remote.invoke("server_info").value.dump(),
        R"({"url":"https://hvn.example.test/configurator/v1","kind":"remote","problem":null})");
    EXPECT_EQ(server_base_url(remote.app()), "https://hvn.example.test/configurator/v1");
}

TEST(Dispatcher, OpenSystemLogFolderCreatesAndOpensIt) {
    test::TestApp t;
    test::LogCapture logs;
    const auto dir = t.root() / "data" / "logs";
    // Removed first, so the folder can exist afterwards only if the command made it.
    std::filesystem::remove_all(dir);
    auto o = t.invoke("open_system_log_folder");
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_TRUE(o.value.is_null());
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(t.opener->opened, (std::vector<std::string>{dir.string()}));
    EXPECT_EQ(logs.lines("hvn_configurator_lib::hid_service"),
              (std::vector<std::string>{"INFO Opening the log folder " + dir.string()}));

    t.opener->fail_with = "no file browser";
    auto failed = t.invoke("open_system_log_folder");
    EXPECT_EQ(failed.value, "Could not open the log folder " + dir.string() + ": no file browser");
}

TEST(Dispatcher, TaskCommandsRunConcurrentlyAndAnswerOnce) {
    test::TestApp t;
    std::vector<std::uint64_t> ids;
    // All 50 calls are started before the first wait, and waiting by id lets them finish in any
    // order.
    for (int i = 0; i < 50; ++i)
        ids.push_back(t.start("server_info"));
    for (auto id : ids) {
        auto o = t.transport->wait(id, 10s);
        ASSERT_TRUE(o);
        EXPECT_TRUE(o->ok);
    }
}

} // namespace
} // namespace hvn
