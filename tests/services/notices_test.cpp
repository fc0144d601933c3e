// The notices list against the fake configurator server.
#include <gtest/gtest.h>

#include "services/notices.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

// Runs the fetch_notices command of a test app against a fake server and checks what the caller
// gets as well as what is logged. The fixture starts a server and points an app at it; a test then
// sets an answer for this path and invokes the command. Setting the path again replaces the
// earlier answer, which lets one test walk through several. The last test needs no server and
// stands outside the fixture.
const std::string notices_path = std::string(test::base_path) + "/notices";

class Notices : public ::testing::Test {
protected:
    void SetUp() override { t = test::service_app(test::base_of(server)); }
    std::string url() const { return test::base_of(server) + "/notices"; }
    fake::FakeServer server;
    // Declared after the server, so it is destroyed first, while the server it points at still
    // exists.
    std::unique_ptr<test::TestApp> t;
};

TEST_F(Notices, ItemsPassUnchangedInTheirOrder) {
    server.route(notices_path, fake::json_body(R"({"version":2,"notices":[3,"text",
        {"title":"Hi","id":"n1","extra":{"z":0,"a":1}},null,[true]]})"));
    test::LogCapture logs;
    auto o = t->invoke("fetch_notices");
    ASSERT_TRUE(o.ok) << o.value;
    // The items keep their order and types, while object keys come out sorted: "z" before "a" went
    // in, "a" before "z" comes out. The "version" beside the list is dropped.
    EXPECT_EQ(o.value.dump(),
              R"([3,"text",{"extra":{"a":1,"z":0},"id":"n1","title":"Hi"},null,[true]])");
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "HVN-Configurator/1.2.3");
    EXPECT_TRUE(logs.lines(notices_log_target).empty());

    server.route(notices_path, fake::json_body(R"({"notices":[]})"));
    auto empty = t->invoke("fetch_notices");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, json::array());
    EXPECT_TRUE(logs.lines(notices_log_target).empty());
}

TEST_F(Notices, FailuresAreLoggedWithTheUrl) {
    const std::string list = R"({"notices":[]})";
    // The list takes 14 characters and spaces fill the rest. Trailing spaces are valid JSON, so
    // the body still parses at exactly the limit, and one more space in the cases below is too
    // much.
    const std::string exact = list + std::string(notices_answer_limit - list.size(), ' ');
    server.route(notices_path, fake::json_body(exact));
    EXPECT_TRUE(t->invoke("fetch_notices").ok);

    struct Case {
        fake::Response answer;
        std::string error;
    };
    const Case cases[] = {
        {fake::json_body(exact + " "), url() + " sent more than the expected 262144 bytes"},
        {fake::json_body("[1,2]"), "the answer has no \"notices\" list"},
        {fake::json_body(R"({"notices":{"a":1}})"), "the answer has no \"notices\" list"},
        {fake::json_body(R"({"items":[]})"), "the answer has no \"notices\" list"},
        {fake::text("", 404), url() + " answered 404 Not Found"},
    };
    for (const auto& c : cases) {
        server.route(notices_path, c.answer);
        // A new capture for each case, so the comparison below sees the one line this case logged.
        test::LogCapture logs;
        auto o = t->invoke("fetch_notices");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.value, c.error);
        EXPECT_EQ(logs.lines(notices_log_target),
                  std::vector<std::string>{"WARN Notices from " + url() + ": " + c.error});
    }
    // Just the start of this error is compared; what follows the colon is left open.
    server.route(notices_path, fake::text("<html>"));
    auto not_json = t->invoke("fetch_notices");
    EXPECT_EQ(not_json.value.get<std::string>().rfind("the answer isn't JSON: ", 0), 0u)
        << not_json.value;
}

TEST_F(Notices, TimeOutsAndUnreachableServers) {
    ServiceTimings timings = test::quiet_timings();
    // The server holds its answer back for 3 s, ten times this limit, so the app gives up first.
    timings.notices_request = std::chrono::milliseconds(300);
    auto fast = test::service_app(test::base_of(server), {}, timings);
    fake::Response late = fake::json_body(R"({"notices":[]})");
    late.head_delay = std::chrono::seconds(3);
    server.route(notices_path, late);
    auto o = fast->invoke("fetch_notices");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value.get<std::string>().rfind("Could not reach " + url() + ": ", 0), 0u)
        << o.value;
}

TEST_F(Notices, OnlyTheConfiguredServerIsAsked) {
    // Replaces the stored address after the app was made. The empty request list at the end shows
    // that it does not fall back to the address it started with.
    store_server_info(t->app(), ServerInfo{"http://example.com/configurator/v1", "remote", {}});
    auto o = t->invoke("fetch_notices");
    EXPECT_EQ(o.value,
              "Refusing to download from http://example.com/configurator/v1/notices (HTTPS only)");
    EXPECT_TRUE(server.requests().empty());
}

TEST(NoticesNoServer, NoStoredUrlIsAnEmptyList) {
    auto blank = test::service_app("");
    test::LogCapture logs;
    auto o = blank->invoke("fetch_notices");
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.value, json::array());
    // No stored address is not a failure, so not even a warning is logged.
    EXPECT_TRUE(logs.records().empty());
}

} // namespace
} // namespace hvn
