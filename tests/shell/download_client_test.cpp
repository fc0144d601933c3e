/*
 * Runs download_bytes against a local fake server and checks the body, the progress reports and
 * the exact error texts. The tests follow a download through its stages: the URL rule, the
 * connection, redirects, the status, then the body under a byte limit and a time limit. The
 * wording of an error tells at which stage it failed, and it names the URL the caller passed, even
 * after a redirect. Each test sets up its routes before it starts the download.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_server.hpp"
#include "shell/download_client.hpp"
#include "shell/http.hpp"
#include "support/test_support.hpp"
#include "test_ca.hpp"

namespace hvn {
namespace {

using namespace std::chrono_literals;
using fake::FakeServer;

AppConfig plain_config() {
    return AppConfig{};
}

// The alphabet repeats every 26 bytes, which doesn't divide the 1000-byte chunks used below, so
// neighbouring chunks differ and swapping them would show up in the comparison.
std::string body_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Port 0, left by the zeroed address, makes the kernel pick a free port, which getsockname then
// reads back. The socket never listens and is closed, so a connection there is refused; nothing
// reserves the port afterwards.
std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Tells getsockname how much room the address has, and is overwritten with the size used.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(DownloadBytes, ReadsTheWholeBodyWithProgressPerChunk) {
    FakeServer server;
    fake::Response r = fake::binary(body_of(10'000));
    // Small, spaced chunks make the body arrive in pieces, so that progress is reported while it
    // is being read.
    r.chunk_bytes = 1'000;
    r.chunk_delay = 5ms;
    server.route("/file", r);
    std::vector<std::uint64_t> progress;
    const std::string url = server.origin() + "/file";
    auto got = download_bytes(plain_config(), url, 10s, 10'000,
                              [&](std::uint64_t n) { progress.push_back(n); });
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, body_of(10'000));
    ASSERT_FALSE(progress.empty());
    // Progress is the running total and not the size of each chunk, so it never falls and ends at
    // the body's full length.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 10'000u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "HVN-Configurator/1.2.3");
}

TEST(DownloadBytes, ByteLimitIsExactAndEnforcedWhileReading) {
    FakeServer server;
    server.route("/exact", fake::binary(body_of(4'096)));
    // One byte past the limit arrives, then the server stalls: only a client that counts while
    // it reads can answer before its time limit.
    fake::Response over = fake::binary(body_of(100'000));
    over.stall_after = 4'097;
    server.route("/over", over);
    // The limit is inclusive: 4096 bytes pass under a limit of 4096.
    EXPECT_TRUE(download_bytes(plain_config(), server.origin() + "/exact", 10s, 4'096).ok());
    const std::string url = server.origin() + "/over";
    auto got = download_bytes(plain_config(), url, 60s, 4'096);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), url + " sent more than the expected 4096 bytes");
}

TEST(DownloadBytes, EmptyBodiesSucceedWithoutProgress) {
    FakeServer server;
    server.route("/empty", fake::binary(""));
    fake::Response no_content;
    no_content.status = 204;
    // HTTP allows no Content-Length on a 204, so the client has to accept an answer without one.
    no_content.content_length = false;
    server.route("/none", no_content);
    for (const char* path : {"/empty", "/none"}) {
        int calls = 0;
        auto got = download_bytes(plain_config(), server.origin() + path, 10s, 10,
                                  [&](std::uint64_t) { ++calls; });
        ASSERT_TRUE(got.ok()) << path << ": " << got.error();
        EXPECT_EQ(*got, "");
        // With no bytes read the callback doesn't run, so a caller can't wait for a final report
        // of 0.
        EXPECT_EQ(calls, 0);
    }
}

TEST(DownloadBytes, UrlRuleComesFirst) {
    FakeServer server;
    server.route("/x", fake::text("hello"));
    auto local = download_bytes(
        plain_config(), "http://localhost:" + std::to_string(server.port()) + "/x", 10s, 10);
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ(*local, "hello");
    for (const std::string& url :
         std::vector<std::string>{"ftp://127.0.0.1/x", "http://example.invalid/x",
                                  "http://127.0.0.2/x", "https://user@example.invalid/x", ""}) {
        auto got = download_bytes(plain_config(), url, 10s, 10);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "Refusing to download from " + url + " (HTTPS only)");
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DownloadBytes, StatusesOutside2xxNameTheirPhrase) {
    FakeServer server;
    server.route("/missing", fake::text("gone", 404));
    fake::Response odd = fake::text("?", 599);
    // The server's own phrase must not reach the message: the expected text comes from the
    // client's table, which has no entry for 599.
    odd.reason = "Odd";
    server.route("/odd", odd);
    server.route("/busy", fake::text("later", 503));
    const std::pair<const char*, const char*> cases[] = {
        {"/missing", "404 Not Found"},
        {"/odd", "599 <unknown status code>"},
        {"/busy", "503 Service Unavailable"},
    };
    for (const auto& [path, status] : cases) {
        const std::string url = server.origin() + path;
        auto got = download_bytes(plain_config(), url, 10s, 100);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), url + " answered " + status);
    }
    EXPECT_EQ(http::status_text(418), "418 I'm a teapot");
}

TEST(DownloadBytes, FollowsAtMostFourRedirectsUnderTheRule) {
    FakeServer server;
    const std::string o = server.origin();
    // Four hops, one of them relative, end at the fifth URL.
    server.redirect("/a1", o + "/a2", 301);
    server.redirect("/a2", "/a3", 302);
    // Without a leading slash the target replaces the last segment of "/a3", which gives "/a4".
    server.redirect("/a3", "a4", 307);
    server.redirect("/a4", o + "/a5", 308);
    server.route("/a5", fake::text("end"));
    auto four = download_bytes(plain_config(), o + "/a1", 10s, 100);
    ASSERT_TRUE(four.ok()) << four.error();
    EXPECT_EQ(*four, "end");

    // A fifth redirect is not followed: its answer is the answer, under the caller's URL.
    server.redirect("/b1", o + "/b2");
    server.redirect("/b2", o + "/b3");
    server.redirect("/b3", o + "/b4");
    server.redirect("/b4", o + "/b5");
    server.redirect("/b5", o + "/b6");
    server.route("/b6", fake::text("never"));
    auto five = download_bytes(plain_config(), o + "/b1", 10s, 100);
    ASSERT_FALSE(five.ok());
    EXPECT_EQ(five.error(), o + "/b1 answered 302 Found");
    // "/b5" is the fifth request, reached by the fourth redirect. It is asked for once, and its
    // own 302 becomes the result, so "/b6" is never requested.
    EXPECT_EQ(server.count("/b5"), 1u);
    EXPECT_EQ(server.count("/b6"), 0u);

    // Never to plain http off loopback, nor to a URL with user information.
    server.redirect("/off", "http://example.invalid/firmware.bin", 301);
    server.redirect("/user", "https://someone@example.invalid/", 302);
    // A forbidden target ends the chain like a redirect too many: the error gives the 301 itself,
    // not the "Refusing to download" text kept for the caller's own URL.
    auto off = download_bytes(plain_config(), o + "/off", 10s, 100);
    ASSERT_FALSE(off.ok());
    EXPECT_EQ(off.error(), o + "/off answered 301 Moved Permanently");
    auto user = download_bytes(plain_config(), o + "/user", 10s, 100);
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(user.error(), o + "/user answered 302 Found");

    // Errors after a redirect still name the URL the caller passed.
    server.redirect("/to-missing", o + "/missing");
    auto missing = download_bytes(plain_config(), o + "/to-missing", 10s, 100);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), o + "/to-missing answered 404 Not Found");
}

TEST(DownloadBytes, TransportFailuresBeforeAndDuringTheBody) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(unused_port()) + "/x";
    auto refused = download_bytes(plain_config(), closed, 10s, 100);
    ASSERT_FALSE(refused.ok());
    // rfind from position 0 tests for a prefix; what follows is the transport's own wording, which
    // isn't pinned.
    EXPECT_EQ(refused.error().rfind("Could not reach " + closed + ": ", 0), 0u) << refused.error();

    FakeServer server;
    fake::Response slow_head = fake::text("late");
    // Ten times the 500 ms limit used below, so time runs out before the status line arrives and
    // the error is "Could not reach".
    slow_head.head_delay = 5s;
    server.route("/slow-head", slow_head);
    fake::Response stalled = fake::binary(body_of(1'000));
    stalled.stall_after = 100;
    server.route("/stall", stalled);
    fake::Response dropped = fake::binary(body_of(1'000));
    dropped.close_after = 100;
    server.route("/drop", dropped);

    const std::string head_url = server.origin() + "/slow-head";
    auto head = download_bytes(plain_config(), head_url, 500ms, 100);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().rfind("Could not reach " + head_url + ": ", 0), 0u) << head.error();
    // Here the head has arrived, so the error becomes "broke off". The stalled body ends by the 1
    // s limit, the dropped one by the closed connection. The limit of 10000 bytes is far above the
    // 1000 announced, so it can't be the cause.
    for (const char* path : {"/stall", "/drop"}) {
        const std::string url = server.origin() + path;
        auto got = download_bytes(plain_config(), url, 1s, 10'000);
        ASSERT_FALSE(got.ok()) << path;
        EXPECT_EQ(got.error().rfind("The download from " + url + " broke off: ", 0), 0u)
            << got.error();
    }
}

TEST(DownloadBytes, HttpsTrustsTheTestAuthorityOnlyWhenConfigured) {
    // Declared before the server and so destroyed after it, which keeps the directory of the
    // certificate files in place while the server runs.
    test::TempDir dir;
    const auto ca = fake::make_test_ca(dir.path());
    FakeServer server(ca.server);
    server.route("/doc", fake::text("secure"));
    AppConfig trusting;
    trusting.extra_ca_file = ca.ca_certificate.string();
    // The certificate has to match both the address and the name, as each host is checked against
    // it.
    for (const std::string& host : std::vector<std::string>{"127.0.0.1", "localhost"}) {
        auto got = download_bytes(trusting, server.origin(host) + "/doc", 10s, 100);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, "secure");
    }
    const std::string url = server.origin() + "/doc";
    // Same server and URL without the extra authority: a failed TLS handshake counts as not
    // reaching the server.
    auto untrusted = download_bytes(plain_config(), url, 10s, 100);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().rfind("Could not reach " + url + ": ", 0), 0u);

    AppConfig broken;
    // An authority file that can't be read fails while the client is being set up, before a
    // connection is tried, hence the different message.
    broken.extra_ca_file = (dir.path() / "missing.pem").string();
    auto no_client = download_bytes(broken, url, 10s, 100);
    ASSERT_FALSE(no_client.ok());
    EXPECT_EQ(no_client.error().rfind("Could not start the download: ", 0), 0u);
}

} // namespace
} // namespace hvn
