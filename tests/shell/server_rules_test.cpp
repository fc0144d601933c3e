// Which URLs the back end may fetch, which redirects it follows, and the server base it hands on.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/server.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

TEST(ServerRules, AllowsHttpsAnywhereAndHttpOnlyToLoopback) {
    const std::pair<const char*, bool> table[] = {
        // https: any host, any port, any letter case.
        {"https://server.example/firmware/catalogue.json", true},
        {"https://server.example:8443/notices", true},
        {"HTTPS://SERVER.Example/Shares", true},
        {"https://127.0.0.2/", true},
        {"https://[2001:db8::1]:444/", true},
        {"https://localhost.evil.com/", true},
        // http: the loopback names only, with or without a port, in any letter case.
        {"http://localhost/", true},
        {"http://localhost:8080/firmware/catalogue.json", true},
        {"http://LOCALHOST/", true},
        {"http://LocalHost:3000/x?y#z", true},
        {"HTTP://localhost", true},
        {"http://127.0.0.1/", true},
        {"http://127.0.0.1:5000/rollout.json", true},
        {"http://[::1]/", true},
        {"http://[::1]:5000/", true},
        {"http://[0:0:0:0:0:0:0:1]/", true},
        {"http://[0000:0000:0000:0000:0000:0000:0000:0001]:9/", true},
        // Other spellings the parser normalises to a loopback name.
        {"http://127.1/", true},
        {"http://0x7f000001/", true},
        {"http://localhost./", false}, // the trailing dot is kept: not exactly "localhost"
        // http to any other host.
        {"http://127.0.0.2/", false},
        {"http://[::2]/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://[2001:db8::1]/", false},
        {"http://localhost.evil.com/", false},
        {"http://localhostx/", false},
        {"http://server.example/", false},
        // Hosts compare in their ASCII form: full-width letters are the loopback name itself,
        // look-alike letters another host.
        {"http://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54:8080/", true},
        {"http://LOCALHOST\u3002/", false},
        {"http://\u217cocalhost/", true},
        {"http://l\u043ecalhost/", false},
        {"http://xn--lcalhost-nbh/", false},
        {"https://b\u00fccher.example/", true},
        {"https://\u2603.example/", false},
        // User information of any kind.
        {"https://user@server.example/", false},
        {"https://user:pass@server.example/", false},
        {"https://:pass@server.example/", false},
        {"http://user@localhost/", false},
        {"http://:pw@127.0.0.1/", false},
        // Other schemes, no scheme, nothing, and text that does not parse.
        {"ftp://server.example/", false},
        {"ftp://localhost/", false},
        {"file:///etc/passwd", false},
        {"ws://localhost/", false},
        {"wss://server.example/", false},
        {"server.example/firmware", false},
        {"//server.example/x", false},
        {"", false},
        {"   ", false},
        {"https://", false},
        {"https://server.example:99999/", false},
        {"https://[::1/", false},
    };
    for (const auto& [text, allowed] : table)
        EXPECT_EQ(is_allowed_url(text), allowed) << text;
}

TEST(ServerRules, FollowsFourRedirectsAndStopsTheFifth) {
    std::vector<std::string> visited = {"https://server.example/0"};
    std::vector<RedirectDecision> decisions;
    for (int hop = 1; hop <= 6; ++hop) {
        const std::string target = "https://mirror" + std::to_string(hop) + ".example/file";
        const auto decision = redirect_policy(target, visited);
        decisions.push_back(decision);
        if (decision == RedirectDecision::stop)
            break;
        visited.push_back(target);
    }
    const std::vector<RedirectDecision> expected = {
        RedirectDecision::follow, RedirectDecision::follow, RedirectDecision::follow,
        RedirectDecision::follow, RedirectDecision::stop};
    EXPECT_EQ(decisions, expected);
    ASSERT_EQ(visited.size(), 5u); // five requests in all
    EXPECT_EQ(visited.back(), "https://mirror4.example/file");
}

TEST(ServerRules, RedirectTargetsObeyTheUrlRule) {
    const std::vector<std::string> one = {"https://server.example/a"};
    const std::pair<const char*, RedirectDecision> table[] = {
        {"http://server.example/a", RedirectDecision::stop},
        {"http://127.0.0.2/a", RedirectDecision::stop},
        {"https://user@server.example/a", RedirectDecision::stop},
        {"ftp://server.example/a", RedirectDecision::stop},
        {"not a url", RedirectDecision::stop},
        {"http://127.0.0.1:8080/a", RedirectDecision::follow},
        {"http://localhost/a", RedirectDecision::follow},
        {"https://cdn.example/a", RedirectDecision::follow},
    };
    for (const auto& [target, decision] : table)
        EXPECT_EQ(redirect_policy(target, one), decision) << target;
    // Past the limit even an allowed target is not followed.
    const std::vector<std::string> five(5, "https://server.example/a");
    EXPECT_EQ(redirect_policy("https://server.example/b", five), RedirectDecision::stop);
}

TEST(ServerRules, ServerInfoFromTheBuildBase) {
    const std::pair<const char*, const char*> remote[] = {
        {"https://server.example", "https://server.example"},
        {"https://server.example/", "https://server.example"},
        {"https://server.example/api///", "https://server.example/api"},
        {"  https://server.example/api/ \n", "https://server.example/api"},
    };
    for (const auto& [base, url] : remote) {
        const ServerInfo info = make_server_info(base);
        EXPECT_EQ(info.url, url) << base;
        EXPECT_EQ(info.kind, "remote");
        EXPECT_EQ(info.problem, std::nullopt);
    }
    for (const char* blank : {"", " ", "\t\r\n "}) {
        const ServerInfo info = make_server_info(blank);
        EXPECT_EQ(info.url, std::nullopt);
        EXPECT_EQ(info.kind, "none");
        EXPECT_EQ(info.problem, "This build has no HVN server configured");
    }
}

TEST(ServerRules, ServerInfoJsonKeepsItsKeyOrder) {
    EXPECT_EQ(make_server_info("https://server.example/").to_json().dump(),
              R"({"url":"https://server.example","kind":"remote","problem":null})");
    EXPECT_EQ(make_server_info(" ").to_json().dump(),
              R"({"url":null,"kind":"none","problem":"This build has no HVN server configured"})");
}

TEST(ServerRules, BlankBaseGivesNoServer) {
    test::TestAppOptions options;
    options.config.server_base = "  ";
    test::TestApp app(options);
    EXPECT_EQ(server_base_url(app.app()), std::nullopt);
    const auto answer = app.invoke("server_info");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(),
              R"({"url":null,"kind":"none","problem":"This build has no HVN server configured"})");
}

TEST(ServerRules, ConfiguredBaseIsHandedOnWithoutTrailingSlash) {
    test::TestAppOptions options;
    options.config.server_base = "https://server.example/";
    test::TestApp app(options);
    EXPECT_EQ(server_base_url(app.app()), "https://server.example");
    const auto answer = app.invoke("server_info");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(),
              R"({"url":"https://server.example","kind":"remote","problem":null})");
}

// Notes when each call was answered.
class TimedTransport : public test::RecordingTransport {
public:
    void resolve(std::uint64_t id, json value) override {
        {
            std::lock_guard lock(mutex_);
            at_[id] = std::chrono::steady_clock::now();
        }
        RecordingTransport::resolve(id, std::move(value));
    }
    std::chrono::steady_clock::time_point answered_at(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return at_.at(id);
    }

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> at_;
};

// Calls that come before start-up stored the server information wait for it, without holding a
// thread meanwhile: with one thread for all the work that waits, the page's short work answers
// while sixteen of them wait. Each answers what start-up stored once it did, or, when it stored
// nothing, that the server is still starting, 22 s after it came.
TEST(ServerRules, ServerInfoWaitsForStartUpWithoutHoldingAThread) {
    test::TestAppOptions options;
    options.run_setup = false;
    options.runtime = {.max_blocking = 2, .pedal_share = 1};
    test::TestApp starting(options);
    test::TestApp never_started(options);
    auto timed = std::make_shared<TimedTransport>();
    never_started.transport = timed;
    const auto asked = std::chrono::steady_clock::now();
    std::vector<std::uint64_t> before_start_up;
    std::vector<std::uint64_t> without_start_up;
    for (int i = 0; i < 8; ++i) {
        before_start_up.push_back(starting.start("server_info"));
        without_start_up.push_back(never_started.start("server_info"));
    }
    for (test::TestApp* app : {&starting, &never_started})
        for (const auto& [cmd, o] : test::ask_short_work(*app))
            EXPECT_TRUE(o.ok) << cmd << ": " << o.value.dump();
    for (auto id : before_start_up)
        EXPECT_FALSE(starting.transport->answered(id)) << "answered before start-up";

    store_server_info(starting.app(), make_server_info("https://server.example/"));
    for (auto id : before_start_up) {
        auto o = starting.transport->wait(id, std::chrono::seconds(60));
        ASSERT_TRUE(o);
        EXPECT_EQ(o->value.dump(),
                  R"({"url":"https://server.example","kind":"remote","problem":null})");
    }
    for (auto id : without_start_up) {
        auto o = never_started.transport->wait(id, std::chrono::seconds(60));
        ASSERT_TRUE(o);
        ASSERT_TRUE(o->ok) << o->value.dump();
        EXPECT_EQ(
            o->value.dump(),
            R"({"url":null,"kind":"none","problem":"The built-in server is still starting"})");
        EXPECT_GE(timed->answered_at(id) - asked, std::chrono::seconds(22));
    }
}

} // namespace
} // namespace hvn
