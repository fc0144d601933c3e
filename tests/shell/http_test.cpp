// The HTTP client's failures before an answer: a connection that could not be made, one that was
// made and ended without an answer, and one that ended inside the answer's head, in the client
// and in every service that sends through it.
#include "shell/http.hpp"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "fake_server.hpp"
#include "services/shares.hpp"
#include "shell/http_peers.hpp"
#include "support/firmware_helpers.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

TEST(HttpClient, TellsAConnectionNotMadeFromOneThatEndedWithoutAnAnswer) {
    test::RefusingPeer refusing;
    test::SilentPeer silent;
    fake::FakeServer untrusted(test::test_ca().server); // its authority is not given
    struct Case {
        std::string name;
        std::string url;
        std::string method;
        std::optional<std::string> body;
        bool connection_failed;
        std::optional<std::string> message; // none: the library's wording, not pinned
    };
    const Case cases[] = {
        {"refused", refusing.origin() + "/x", "GET", std::nullopt, true, std::nullopt},
        {"untrusted certificate", untrusted.origin() + "/x", "GET", std::nullopt, true,
         std::nullopt},
        {"closed after the request", silent.origin() + "/x", "GET", std::nullopt, false,
         "Empty reply from server"},
        {"closed after a posted body", silent.origin() + "/x", "POST", std::string(200, 'b'), false,
         "Empty reply from server"},
        {"closed after a delete", silent.origin() + "/x", "DELETE", std::nullopt, false,
         "Empty reply from server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request request;
        request.method = c.method;
        request.url = c.url;
        request.body = c.body;
        auto got = http::perform(request);
        ASSERT_FALSE(got.ok());
        // Every caller that reads only the kind still sees a failure before the answer.
        EXPECT_EQ(got.error().kind, http::ErrorKind::connect);
        EXPECT_EQ(got.error().connection_failed, c.connection_failed) << got.error().message;
        if (c.message) {
            EXPECT_EQ(got.error().message, *c.message);
        }
    }
}

// A peer that breaks off inside its head (a proxy or server cut short) sent no answer, whatever
// the status line said, over http and https alike; a head that ended is an answer, its body
// however short.
TEST(HttpClient, AnAnswerEndingInsideItsHeadIsNoAnswer) {
    fake::FakeServer plain;
    fake::FakeServer secure(test::test_ca().server);
    struct Cut {
        std::string name;
        std::string sent;
        std::optional<std::string> body;    // none: no answer
        std::optional<std::string> message; // of no answer; none: the library's wording
    };
    const std::string cut_off = "the answer ended inside its head";
    const Cut cuts[] = {
        {"inside a header name", "HTTP/1.1 200 OK\r\nContent-", std::nullopt, cut_off},
        {"after the status line", "HTTP/1.1 200 OK\r\n", std::nullopt, cut_off},
        {"before the blank line", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n", std::nullopt,
         cut_off},
        {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-",
         std::nullopt, cut_off},
        {"inside the status line", "HTTP/1.1 20", std::nullopt, std::nullopt},
        {"a whole head and no body", "HTTP/1.1 200 OK\r\n\r\n", "", std::nullopt},
        {"a whole head and a short body", "HTTP/1.1 200 OK\r\n\r\nok", "ok", std::nullopt},
    };
    const std::pair<std::string, std::optional<std::string>> requests[] = {
        {"GET", std::nullopt}, {"POST", std::string(200, 'b')}, {"DELETE", std::nullopt}};
    for (fake::FakeServer* server : {&plain, &secure}) {
        for (const auto& cut : cuts) {
            for (const auto& [method, body] : requests) {
                SCOPED_TRACE(server->origin() + " " + method + ", " + cut.name);
                fake::Response answer;
                answer.raw = cut.sent;
                server->route("/x", answer, method);
                http::Request request;
                request.method = method;
                request.url = server->origin() + "/x";
                request.body = body;
                request.extra_ca_file = test::test_ca().ca_certificate.string();
                auto got = http::perform(request);
                if (cut.body) {
                    EXPECT_TRUE(got.ok()) << got.error().message;
                    if (got.ok()) {
                        EXPECT_EQ(got->status, 200);
                        EXPECT_EQ(got->body, *cut.body);
                    }
                    continue;
                }
                if (got.ok()) {
                    ADD_FAILURE() << "taken as an answer: " << got->status;
                    continue;
                }
                EXPECT_EQ(got.error().kind, http::ErrorKind::connect);
                EXPECT_FALSE(got.error().connection_failed);
                if (cut.message) {
                    EXPECT_EQ(got.error().message, *cut.message);
                }
            }
        }
    }
}

// Each service, through its real command, gives its own text for a sending failure to a server
// that breaks off inside the head of a 200 answer: none takes it for an answer, not even a
// delete, which would otherwise count as done while the server still holds the share.
TEST(HttpClient, EveryServiceTakesAnAnswerCutOffInsideItsHeadForASendingFailure) {
    const std::string half_head = "HTTP/1.1 200 OK\r\nContent-";
    fake::Response cut;
    cut.raw = half_head;
    const std::string share = "S-2345-ABCD";
    const std::string upload = "D-2345-WXYZ";
    const std::string share_key = "k3y_0f-the-share-2345";
    const std::string base = test::base_path;

    fake::FakeServer plain;
    fake::FakeServer secure(test::test_ca().server);
    for (fake::FakeServer* server : {&plain, &secure}) {
        server->route(base + "/shares", cut, "POST");
        server->route(base + "/shares/" + share, cut, "GET");
        server->route(base + "/shares/" + share, cut, "DELETE");
        server->route(base + "/notices", cut, "GET");
        server->route(base + "/support/uploads", cut, "POST");
        server->route(base + "/support/uploads/" + upload, cut, "DELETE");
    }
    auto over_http = test::service_app(test::base_of(plain));
    auto over_https = test::service_app(test::base_of(secure), {}, test::quiet_timings(),
                                        test::test_ca().ca_certificate.string());

    // A listed firmware image whose download is cut off so.
    test::FirmwareWorld firmware_http(false);
    test::FirmwareWorld firmware_https(true);
    std::map<test::FirmwareWorld*, std::string> image_sha;
    for (test::FirmwareWorld* w : {&firmware_http, &firmware_https}) {
        const std::string image = fake::build_image({});
        const json element = w->serve_image(image, "1.4.2");
        image_sha[w] = element["sha256"];
        w->publish(test::payload(json::array({element})));
        ASSERT_TRUE(w->fetch_list().ok);
        w->server->route(base + "/firmware/image.bin", cut);
    }

    const json no_connection = share_error_failed("no connection to the server").to_json();
    const std::string diagnostics = "the answer ended inside its head";
    auto could_not_reach = [&](const std::string& url) {
        return json("Could not reach " + url + ": the answer ended inside its head");
    };
    struct Case {
        std::string name;
        test::TestApp* app;
        fake::FakeServer* server;
        std::string cmd;
        json args;
        json error;
    };
    std::vector<Case> cases = {
        // Shares go only to an https server.
        {"share_create",
         over_https.get(),
         &secure,
         "share_create",
         {{"kind", "profile"}, {"pedal", nullptr}, {"name", "a"}, {"content", json::object()}},
         no_connection},
        {"share_open", over_https.get(), &secure, "share_open", {{"code", share}}, no_connection},
        {"share_delete",
         over_https.get(),
         &secure,
         "share_delete",
         {{"code", share}, {"deleteKey", share_key}},
         no_connection},
    };
    for (const auto& [scheme, app, server, w] :
         {std::tuple{"http", over_http.get(), &plain, &firmware_http},
          std::tuple{"https", over_https.get(), &secure, &firmware_https}}) {
        const std::string s = scheme;
        cases.push_back({"download_firmware over " + s,
                         w->app.get(),
                         w->server.get(),
                         "download_firmware",
                         {{"sha256", image_sha[w]}, {"onProgress", "$channel"}},
                         could_not_reach(w->url("/firmware/image.bin"))});
        cases.push_back({"fetch_notices over " + s, app, server, "fetch_notices", json::object(),
                         could_not_reach(test::base_of(*server) + "/notices")});
        cases.push_back(
            {"support_send over " + s, app, server, "support_send", {{"body", "{}"}}, diagnostics});
        cases.push_back({"support_delete over " + s,
                         app,
                         server,
                         "support_delete",
                         {{"code", upload}, {"deleteKey", "k"}},
                         diagnostics});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.server->clear_requests();
        auto o = c.app->invoke(c.cmd, c.args);
        EXPECT_FALSE(o.ok) << o.value.dump();
        EXPECT_EQ(o.value, c.error);
        // It was sent: the server read the request before it broke off.
        EXPECT_EQ(c.server->requests().size(), 1u);
    }
}

} // namespace
} // namespace hvn
