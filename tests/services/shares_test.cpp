// Share codes: the rules without a server, then every command against the fake server.
#include <gtest/gtest.h>

#include "services/shares.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

// Checks the share rules as plain functions first, then the share commands through a test app and
// a fake HTTPS server. The plain tests cover the form of codes and delete keys, the mapping from a
// status to an error and the exact text of a request body. In the second half a test sets a route,
// invokes a command and compares its answer with the requests the server recorded and the lines
// that were logged. ShareError links the halves: its JSON form is what a command that fails by
// these rules answers.
TEST(ShareCodes, Form) {
    const std::pair<const char*, bool> cases[] = {
        {"S-2345-6789", true},   {"S-ABCD-WXYZ", true},
        {"S-abcd-WXYZ", false},  {"S-1234-5678", false},
        {"S-O234-5678", false},  {"S-I234-5678", false},
        {"S-L234-5678", false},  {"S-23456-789", false},
        {"S-2345-678", false},   {"S-2345-67890", false},
        {" S-2345-6789", false}, {"S-2345-6789 ", false},
        {"D-2345-6789", false},  {"s-2345-6789", false},
        {"S_2345-6789", false},  {"", false},
    };
    for (const auto& [code, want] : cases)
        EXPECT_EQ(is_share_code(code), want) << code;
    // Support codes share the form and differ in the first letter, so neither check accepts the
    // other's codes.
    EXPECT_TRUE(is_support_code("D-2345-6789"));
    EXPECT_FALSE(is_support_code("S-2345-6789"));
    EXPECT_FALSE(is_support_code("d-2345-6789"));
    EXPECT_EQ(code_alphabet.size(), 31u);
}

TEST(ShareCodes, DeleteKeyRule) {
    // Both ends of the range count: 16 and 128 characters pass, 15 and 129 do not.
    EXPECT_TRUE(is_delete_key(std::string(16, 'a')));
    EXPECT_TRUE(is_delete_key(std::string(128, 'Z')));
    EXPECT_TRUE(is_delete_key("abc_DEF-0123456789"));
    EXPECT_FALSE(is_delete_key(std::string(15, 'a')));
    EXPECT_FALSE(is_delete_key(std::string(129, 'a')));
    EXPECT_FALSE(is_delete_key("abcdefghijklmno+p"));
    // The key is sent as the value of the X-Delete-Key header, where a line break would end that
    // header and begin another one.
    EXPECT_FALSE(is_delete_key("abcdefghijklmnop\r\nX-Other: 1"));
}

TEST(ShareErrors, RetryAfterText) {
    // Spaces and tabs around the number and a leading plus are accepted. The largest 64-bit value
    // still parses, and one more gives no value instead of wrapping round to 0. No value is not
    // the same as 0, which is a valid answer.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"120", 120},
        {"  +30 \t", 30},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_retry_after(text), want) << text;
}

TEST(ShareErrors, StatusMapping) {
    const std::string message_body = R"({"error":{"message":"Slow down, please"}})";
    struct Case {
        long status;
        std::string body;
        std::optional<std::string> retry_after;
        const char* kind;
        std::string message;
        std::optional<std::uint64_t> retry;
    };
    // 404 is notFound, 429 is rateLimited, the other 4xx statuses here are refused, and 301 and
    // 500 are failed. The server's own message replaces the standard text for the first three
    // kinds but not for failed: 500 with "Slow down, please" still says "the server answered 500".
    // A body whose message is not a string, or whose outer value is an array, counts as having no
    // message.
    const Case cases[] = {
        {404, "", std::nullopt, "notFound", "This code doesn't exist or has expired", {}},
        {404, message_body, std::nullopt, "notFound", "Slow down, please", {}},
        {429, "", std::string("120"), "rateLimited", "Too many requests", 120},
        {429, message_body, std::string(" +30 "), "rateLimited", "Slow down, please", 30},
        {429, "", std::string("Wed, 21 Oct 2026 07:28:00 GMT"), "rateLimited", "Too many requests",
         60},
        {429, "", std::string("-1"), "rateLimited", "Too many requests", 60},
        {429, "", std::nullopt, "rateLimited", "Too many requests", 60},
        {400, "", std::nullopt, "refused", "the server answered 400", {}},
        {413, message_body, std::nullopt, "refused", "Slow down, please", {}},
        {500, message_body, std::nullopt, "failed", "the server answered 500", {}},
        {301, "", std::nullopt, "failed", "the server answered 301", {}},
        {403, R"({"error":{"message":5}})", std::nullopt, "refused", "the server answered 403", {}},
        {403, R"({"error":"text"})", std::nullopt, "refused", "the server answered 403", {}},
        {403,
         R"([{"error":{"message":"x"}}])",
         std::nullopt,
         "refused",
         "the server answered 403",
         {}},
    };
    for (const auto& c : cases) {
        const ShareError e = share_error_for_status(c.status, c.body, c.retry_after);
        EXPECT_EQ(e.kind, c.kind) << c.status << c.body;
        EXPECT_EQ(e.message, c.message) << c.status << c.body;
        // A retry time comes with 429 alone. When the header is missing or cannot be read as a
        // number, as with a date or "-1", it is 60.
        EXPECT_EQ(e.retry_after, c.retry) << c.status << c.body;
    }
}

TEST(ShareErrors, ServerMessageIsCutToTwoHundredCharacters) {
    std::string long_text;
    // The letter takes two bytes in UTF-8, so the text has 300 characters in 600 bytes. A cut that
    // counted bytes would stop at 100 characters and fail the comparison below.
    for (int i = 0; i < 300; ++i)
        long_text += "é";
    const json body = {{"error", {{"message", long_text}}}};
    auto m = server_error_message(body.dump());
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, long_text.substr(0, 400)); // 200 two-byte characters
}

TEST(ShareErrors, ErrorObjectKeyOrder) {
    // The text is compared, not the JSON value, because the order of the keys matters here.
    // Without a retry time the key stays and holds null.
    EXPECT_EQ(ShareError({"rateLimited", "Too many requests", 60}).to_json().dump(),
              R"({"kind":"rateLimited","message":"Too many requests","retryAfter":60})");
    EXPECT_EQ(share_error_failed("unknown kind").to_json().dump(),
              R"({"kind":"failed","message":"unknown kind","retryAfter":null})");
}

TEST(ShareRule, OnlyHttpsBasesOfABuildWithServer) {
    AppConfig with;
    with.server_base = "https://configurator.example/configurator/v1";
    // Keeps its default server_base, so it stands for a build without a server, for which even the
    // good addresses below are refused.
    AppConfig without;
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::string("https://configurator.example/configurator/v1"), true},
        {std::string("https://127.0.0.1:8443/configurator/v1"), true},
        {std::string("http://127.0.0.1:8080/configurator/v1"), false},
        {std::string("http://localhost/configurator/v1"), false},
        {std::string("HTTPS://configurator.example"), false},
        {std::string("https://user:pw@configurator.example"), false},
        {std::string("https://"), false},
        {std::nullopt, false},
    };
    for (const auto& [url, want] : cases) {
        EXPECT_EQ(share_server_usable(with, url), want) << url.value_or("none");
        EXPECT_FALSE(share_server_usable(without, url));
    }
}

TEST(ShareRequestBody, KeysInByteOrderNestedOnesToo) {
    // Keys are sorted at each depth, also inside objects within an array, while arrays keep their
    // own order. The null inside the content stays, but the missing pedal and install id leave no
    // key behind.
    const json content = json::parse(R"({"zeta":1,"alpha":{"b":[{"d":1,"c":2}],"a":null}})");
    EXPECT_EQ(share_request_body("profile", std::nullopt, "Mine", content, "1.2.3", std::nullopt),
              R"({"appVersion":"1.2.3","content":{"alpha":{"a":null,"b":[{"c":2,"d":1}]},)"
              R"("zeta":1},"kind":"profile","name":"Mine"})");
    // The content can be a bare number as well as an object. When the install id and the pedal are
    // given, they are sorted in among the other keys, so installId stands between content and
    // kind.
    EXPECT_EQ(share_request_body("mechanical-setup", std::string("brake"), "N", json(5), "1.2.3",
                                 std::string("the-id")),
              R"({"appVersion":"1.2.3","content":5,"installId":"the-id",)"
              R"("kind":"mechanical-setup","name":"N","pedal":"brake"})");
}

} // namespace
} // namespace hvn

// ---- Against the fake server ----

namespace hvn {
namespace {

using test::wait_until;

const std::string shares_path = std::string(test::base_path) + "/shares";
// Has the right form, so a command passes its own check and really asks the server.
const std::string a_code = "S-2345-ABCD";
// 21 characters long and so within the 16 to 128 allowed, with an underscore and hyphens among
// them.
const std::string a_key = "k3y_0f-the-share-2345";

// Arguments that share_create accepts as they are. The null pedal counts as none, so the request
// body has no such key. Tests that need something else change or erase keys in the copy they get.
json create_args(const std::string& kind = "profile") {
    return {{"kind", kind},
            {"pedal", nullptr},
            {"name", "My brake"},
            {"content", {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}}};
}

// Runs the share commands over HTTPS, because they refuse a plain HTTP server. The server has a
// certificate from the test authority, and the app must be given that authority's certificate too,
// or the connection fails as TransportFailures shows. Tests that need a second server or other
// time limits build another app with make_app.
class Shares : public ::testing::Test {
protected:
    Shares() : server(test::test_ca().server) {}
    void SetUp() override { t = make_app(server); }
    std::unique_ptr<test::TestApp> make_app(const fake::FakeServer& s,
                                            ServiceTimings timings = test::quiet_timings()) {
        return test::service_app(test::base_of(s), {}, timings,
                                 test::test_ca().ca_certificate.string());
    }
    fake::FakeServer server;
    std::unique_ptr<test::TestApp> t;
};

TEST_F(Shares, CreatePostsTheRequestAndAnswersTheServersJson) {
    server.route(
        shares_path,
        fake::json_body(R"({"deleteKey":"k","code":"S-2345-ABCD","expires":{"z":1,"a":2}})", 201),
        "POST");
    test::LogCapture logs;
    auto o = t->invoke("share_create", create_args());
    ASSERT_TRUE(o.ok) << o.value;
    // The server's answer is passed on with its keys sorted, also inside "expires".
    EXPECT_EQ(o.value.dump(), R"({"code":"S-2345-ABCD","deleteKey":"k","expires":{"a":2,"z":1}})");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, shares_path);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "HVN-Configurator/1.2.3");
    EXPECT_EQ(reqs[0].body, R"({"appVersion":"1.2.3","content":{"a":{"b":null,"y":true},"z":1},)"
                            R"("kind":"profile","name":"My brake"})");
    // The whole list of lines is compared, so neither the code nor its delete key was logged under
    // this target.
    EXPECT_EQ(logs.lines(shares_log_target),
              std::vector<std::string>{"INFO Shared a profile as a code"});

    // With statistics consent the install id goes along; the pedal when the page names one.
    test::consenting_id(t->app(), "5hare-1d");
    // The route from above still answers, so this is the server's second request, at index 1.
    json args = create_args("mechanical-setup");
    args["pedal"] = "brake";
    ASSERT_TRUE(t->invoke("share_create", args).ok);
    EXPECT_EQ(server.requests()[1].body,
              R"({"appVersion":"1.2.3","content":{"a":{"b":null,"y":true},"z":1},)"
              R"("installId":"5hare-1d","kind":"mechanical-setup","name":"My brake",)"
              R"("pedal":"brake"})");
    EXPECT_TRUE(test::never_logged(logs, "5hare-1d"));
}

TEST_F(Shares, CreateFailures) {
    struct Case {
        fake::Response answer;
        json error;
        std::string line;
    };
    // Builds a 429 answer whose Retry-After header holds the given text, readable or not.
    auto with_retry = [](std::string value) {
        fake::Response r = fake::json_body(R"({"error":{"message":"Slow down"}})", 429);
        r.headers.emplace_back("Retry-After", std::move(value));
        return r;
    };
    // The same mapping as in StatusMapping, seen from the command: the caller gets the error as
    // JSON and the log gets the message with the kind in brackets. "soon" is no number, so the
    // retry time falls back to 60, as it does without the header.
    const Case cases[] = {
        {with_retry("120"),
         {{"kind", "rateLimited"}, {"message", "Slow down"}, {"retryAfter", 120}},
         "WARN Sharing a profile: Slow down (rateLimited)"},
        {with_retry("soon"),
         {{"kind", "rateLimited"}, {"message", "Slow down"}, {"retryAfter", 60}},
         "WARN Sharing a profile: Slow down (rateLimited)"},
        {fake::text("", 429),
         {{"kind", "rateLimited"}, {"message", "Too many requests"}, {"retryAfter", 60}},
         "WARN Sharing a profile: Too many requests (rateLimited)"},
        {fake::json_body(R"({"error":{"message":"Name too long"}})", 422),
         {{"kind", "refused"}, {"message", "Name too long"}, {"retryAfter", nullptr}},
         "WARN Sharing a profile: Name too long (refused)"},
        {fake::json_body(R"({"error":{"message":"Oops"}})", 503),
         {{"kind", "failed"}, {"message", "the server answered 503"}, {"retryAfter", nullptr}},
         "WARN Sharing a profile: the server answered 503 (failed)"},
        {fake::text("", 404),
         {{"kind", "notFound"},
          {"message", "This code doesn't exist or has expired"},
          {"retryAfter", nullptr}},
         "WARN Sharing a profile: This code doesn't exist or has expired (notFound)"},
    };
    for (const auto& c : cases) {
        server.route(shares_path, c.answer, "POST");
        test::LogCapture logs;
        auto o = t->invoke("share_create", create_args());
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.value, c.error);
        // One line for each failure, so the same error is not reported twice.
        EXPECT_EQ(logs.lines(shares_log_target), std::vector<std::string>{c.line});
    }
}

TEST_F(Shares, AnswerBodies) {
    // Exactly the limit is read; one byte more is too large, whatever the status.
    const std::string exact = "\"" + std::string(share_answer_limit - 2, 'x') + "\"";
    server.route(shares_path + "/" + a_code, fake::json_body(exact), "GET");
    auto o = t->invoke("share_open", {{"code", a_code}});
    ASSERT_TRUE(o.ok) << o.value.dump().substr(0, 200);
    // The two quotes count towards the size of the answer but are not part of the string.
    EXPECT_EQ(o.value.get<std::string>().size(), share_answer_limit - 2);
    // The added space leaves the JSON valid, so size alone can be the reason. For 500 the message
    // would otherwise be "the server answered 500", which shows that the size takes precedence
    // over the status.
    for (int status : {200, 500}) {
        server.route(shares_path + "/" + a_code, fake::json_body(exact + " ", status), "GET");
        EXPECT_EQ(t->invoke("share_open", {{"code", a_code}}).value["message"],
                  "the answer is too large");
    }
    // A 2xx answer that is not JSON: the share was made (and logged), the answer is refused.
    server.route(shares_path, fake::text("", 201), "POST");
    test::LogCapture logs;
    auto empty = t->invoke("share_create", create_args());
    EXPECT_EQ(empty.value, share_error_failed("the answer isn't JSON").to_json());
    EXPECT_EQ(logs.lines(shares_log_target),
              std::vector<std::string>{"INFO Shared a profile as a code"});
    // An answer that breaks off.
    fake::Response cut = fake::json_body(std::string(5'000, ' ') + "{}");
    // The body is 5,002 bytes long and the connection closes after 1,000. The error must say so
    // and not blame the JSON, which is incomplete for the same reason.
    cut.close_after = 1'000;
    server.route(shares_path + "/" + a_code, cut, "GET");
    EXPECT_EQ(t->invoke("share_open", {{"code", a_code}}).value["message"], "the answer broke off");
}

TEST_F(Shares, TransportFailures) {
    ServiceTimings timings = test::quiet_timings();
    // The server waits 3 s, so the app gives up long before. The expected text still names 15 s:
    // it is fixed wording and does not follow this setting.
    timings.share_request = std::chrono::milliseconds(300);
    auto fast = make_app(server, timings);
    fake::Response late = fake::json_body("{}");
    late.head_delay = std::chrono::seconds(3);
    server.route(shares_path + "/" + a_code, late, "GET");
    EXPECT_EQ(fast->invoke("share_open", {{"code", a_code}}).value,
              share_error_failed("no answer within 15 s").to_json());

    fake::FakeServer gone(test::test_ca().server);
    // The app is made while the server still runs and the server stops afterwards, so the address
    // is a proper one where nothing answers any more.
    auto unreachable = make_app(gone);
    gone.stop();
    EXPECT_EQ(unreachable->invoke("share_open", {{"code", a_code}}).value,
              share_error_failed("no connection to the server").to_json());

    // A server whose certificate this build does not trust is no server to talk to.
    auto untrusting = test::service_app(test::base_of(server));
    EXPECT_EQ(untrusting->invoke("share_open", {{"code", a_code}}).value,
              share_error_failed("no connection to the server").to_json());
}

TEST_F(Shares, RedirectsAreAnswersNotFollowed) {
    // This server would answer the same path with 200, and its certificate comes from the
    // authority the app trusts. A followed redirect would therefore succeed, and the request would
    // show up in its list.
    fake::FakeServer elsewhere(test::test_ca().server);
    elsewhere.route(shares_path + "/" + a_code, fake::json_body("{}"), "GET");
    server.redirect(shares_path + "/" + a_code, test::base_of(elsewhere) + "/shares/" + a_code,
                    301);
    EXPECT_EQ(t->invoke("share_open", {{"code", a_code}}).value,
              share_error_failed("the server answered 301").to_json());
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Shares, OpenByCode) {
    server.route(shares_path + "/" + a_code,
                 fake::json_body(R"({"name":"x","content":[1,{"b":1,"a":0}]})"), "GET");
    auto o = t->invoke("share_open", {{"code", a_code}});
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value.dump(), R"({"content":[1,{"a":0,"b":1}],"name":"x"})");
    EXPECT_EQ(server.requests()[0].target, shares_path + "/" + a_code);

    // The text for an expired code comes from the server when it sends one, in place of the
    // standard message.
    server.route(shares_path + "/S-2345-WXYZ",
                 fake::json_body(R"({"error":{"message":"Expired yesterday"}})", 404), "GET");
    EXPECT_EQ(t->invoke("share_open", {{"code", "S-2345-WXYZ"}}).value,
              (ShareError{"notFound", "Expired yesterday", std::nullopt}.to_json()));

    // Forgets the requests made so far, so that the check at the end speaks for the malformed
    // codes alone.
    server.clear_requests();
    // Lower case, the excluded 1 and O, a missing hyphen and the letter of a support code. The
    // kind is notFound, as for a code the server doesn't know, but the message differs.
    for (const char* bad :
         {"s-2345-abcd", "S-1234-ABCD", "S-O234-ABCD", "S-2345ABCDEF", "D-2345-ABCD"})
        EXPECT_EQ(t->invoke("share_open", {{"code", bad}}).value,
                  (ShareError{"notFound", "That isn't a share code.", std::nullopt}.to_json()))
            << bad;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Shares, DeleteWithTheKey) {
    // The answer has no body. Unlike creating and opening, deleting does not need JSON back, and
    // the command answers null.
    server.route(shares_path + "/" + a_code, test::status_only(204), "DELETE");
    auto o = t->invoke("share_delete", {{"code", a_code}, {"deleteKey", a_key}});
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value, nullptr);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    // The key travels in a header and not in the address.
    EXPECT_EQ(reqs[0].header("X-Delete-Key"), a_key);

    // Gone already counts as deleted; other failures do not.
    server.route(shares_path + "/" + a_code, fake::text("", 404), "DELETE");
    EXPECT_TRUE(t->invoke("share_delete", {{"code", a_code}, {"deleteKey", a_key}}).ok);
    server.route(shares_path + "/" + a_code, fake::text("", 500), "DELETE");
    EXPECT_EQ(t->invoke("share_delete", {{"code", a_code}, {"deleteKey", a_key}}).value,
              share_error_failed("the server answered 500").to_json());

    server.clear_requests();
    // Each pair has one bad part: the code in the first, the key in the others. The answer does
    // not tell which it was, and its kind is failed, where share_open says notFound for a
    // malformed code.
    const std::pair<std::string, std::string> refused[] = {
        {"S-2345-abcd", a_key},
        {a_code, std::string(15, 'k')},
        {a_code, std::string(129, 'k')},
        {a_code, "abcdefghijklmnop+"},
        {a_code, "abcdefghijklmnop\r\nX-Other: 1"},
    };
    for (const auto& [code, key] : refused)
        EXPECT_EQ(t->invoke("share_delete", {{"code", code}, {"deleteKey", key}}).value,
                  share_error_failed("not a code this app made").to_json())
            << code << " " << key;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Shares, WithoutAnHttpsServerNothingIsSent) {
    fake::FakeServer plain;
    auto over_http = test::service_app(test::base_of(plain));
    auto blank = test::service_app("");
    // Built like the fixture's app, with a good server and its certificate. Then the stored server
    // information is emptied, which shows that the commands go by what is stored at the time of
    // the call.
    auto unstored = test::service_app(test::base_of(server), {}, test::quiet_timings(),
                                      test::test_ca().ca_certificate.string());
    store_server_info(unstored->app(), ServerInfo{std::nullopt, "none", {}});
    const json no_server =
        share_error_failed("this app has no HVN server for shared codes").to_json();
    // The three apps lack a usable server for different reasons, yet give the same answers.
    for (auto* app : {over_http.get(), blank.get(), unstored.get()}) {
        EXPECT_EQ(app->invoke("shares_available").value, false);
        EXPECT_EQ(app->invoke("share_create", create_args()).value, no_server);
        EXPECT_EQ(app->invoke("share_open", {{"code", a_code}}).value, no_server);
        EXPECT_EQ(app->invoke("share_delete", {{"code", a_code}, {"deleteKey", a_key}}).value,
                  no_server);
        // The kind is checked first.
        EXPECT_EQ(app->invoke("share_create", create_args("Profile")).value,
                  share_error_failed("unknown kind").to_json());
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(server.requests().empty());
    // The fixture's own app says true, so the false answers above come from how those apps were
    // set up.
    EXPECT_EQ(t->invoke("shares_available").value, true);
}

TEST_F(Shares, ArgumentsAreCheckedByTheBridge) {
    json args = create_args();
    args.erase("content");
    EXPECT_EQ(t->invoke("share_create", args).value,
              "invalid args `content` for command `share_create`: command share_create missing "
              "required key content");
    args = create_args();
    args.erase("pedal"); // may be left out
    server.route(shares_path, fake::json_body("{}", 201), "POST");
    EXPECT_TRUE(t->invoke("share_create", args).ok);
    EXPECT_EQ(t->invoke("share_open", {{"code", 5}}).value,
              "invalid args `code` for command `share_open`: invalid type: integer `5`, expected a "
              "string");
    // The bridge lets this through because it is a string. The command itself then refuses it,
    // with an error object instead of the bridge's plain text.
    EXPECT_EQ(t->invoke("share_create", create_args("Profile")).value,
              share_error_failed("unknown kind").to_json());
    // The one request is from the call without a pedal. The missing content, the number as a code
    // and the unknown kind were each stopped before anything was sent.
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
} // namespace hvn
