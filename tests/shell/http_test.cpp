// The HTTP client's failures before an answer: a connection that could not be made and one that
// was made and ended without an answer.
#include "shell/http.hpp"

#include <gtest/gtest.h>

#include "fake_server.hpp"
#include "shell/http_peers.hpp"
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

} // namespace
} // namespace hvn
