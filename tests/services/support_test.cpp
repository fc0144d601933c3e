// Diagnostics for support: the system log, the document rules, and the upload commands against
// the fake server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <utime.h>

#include <fstream>

#include "services/support.hpp"
#include "shell/http_peers.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

using test::read_file;

// The folders are made first because an output stream doesn't create them. The stream is a
// temporary, so it is flushed and closed when the statement ends and the bytes are there for the
// next read. An existing file is replaced, not appended to.
void write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Sets the access and modification times to the same second. A failed ASSERT here returns from
// this helper only; the calling test is marked as failed but runs on.
void set_mtime(const std::filesystem::path& p, std::time_t t) {
    struct utimbuf times {
        t, t
    };
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

TEST(SupportLog, TailOfTheLogFile) {
    test::TempDir dir;
    const auto file = dir.path() / "x.log";
    const std::uint64_t limit = log_tail_bytes;

    // A file of exactly the limit comes back whole, and the second half of the pair, the shortened
    // flag, stays false.
    write(file, std::string(limit, 'a'));
    auto whole = read_log_tail(file);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->first.size(), limit);
    EXPECT_FALSE(whole->second);

    // One byte more: the first byte goes, then everything up to the first line feed.
    write(file, "X" + std::string(100, 'a') + "\nline two\n" + std::string(limit - 110, 'b'));
    // The file holds 1 + 100 + 10 + (limit - 110) = limit + 1 bytes. The tail therefore starts at
    // the first 'a', and those 100 letters with their line feed go as a partial line, which leaves
    // limit - 101 bytes.
    auto tail = read_log_tail(file);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->second);
    EXPECT_EQ(tail->first, "line two\n" + std::string(limit - 110, 'b'));

    // With no line feed in the tail there is no whole line to keep: the text is empty, but the
    // read still succeeds and reports the shortening.
    write(file, std::string(limit + 5, 'c'));
    auto no_line = read_log_tail(file);
    ASSERT_TRUE(no_line);
    EXPECT_EQ(no_line->first, "");
    EXPECT_TRUE(no_line->second);

    // A tail that begins inside a character: its replacement lies before the first line feed.
    write(file, "\xE2\x82\xAC" + std::string(limit - 4, 'd') + "\n" + "e");
    // 3 + (limit - 4) + 1 + 1 = limit + 1 bytes, so the cut falls after \xE2 and the tail starts
    // with the two stray bytes \x82\xAC. They belong to the partial line and go with it.
    auto cut = read_log_tail(file);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->first, "e");

    auto missing = read_log_tail(dir.path() / "none.log");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Couldn't read " + (dir.path() / "none.log").string() +
                                   ": No such file or directory");
}

TEST(SupportLog, NewestLogFile) {
    test::TempDir dir;
    // A missing folder gives no file instead of an error, which the first start of the app relies
    // on.
    EXPECT_EQ(newest_log_file(dir.path() / "missing"), std::nullopt);
    // None of the next four entries counts: the extension is compared with its case, "a.log.txt"
    // ends in .txt, a bare ".log" is a name without an extension to std::filesystem, and
    // "folder.log" is a directory.
    write(dir.path() / "A.LOG", "x");
    write(dir.path() / "a.log.txt", "x");
    write(dir.path() / ".log", "x");
    std::filesystem::create_directories(dir.path() / "folder.log");
    EXPECT_EQ(newest_log_file(dir.path()), std::nullopt);
    write(dir.path() / "old.log", "old");
    write(dir.path() / "new.log", "new");
    // The times are set by hand because two files written back to back can end up with equal
    // times, or with ones too close to rely on.
    set_mtime(dir.path() / "old.log", 1'000'000);
    set_mtime(dir.path() / "new.log", 2'000'000);
    EXPECT_EQ(newest_log_file(dir.path()), dir.path() / "new.log");

    // Equal times: the one the folder listing gives later wins.
    set_mtime(dir.path() / "old.log", 2'000'000);
    // The order of a directory listing is unspecified, so the expected name can't be written down.
    // The loop walks the same unchanged folder with the same filter and keeps the last match.
    std::filesystem::path last;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".log" && e.is_regular_file())
            last = e.path();
    EXPECT_EQ(newest_log_file(dir.path()), last);
}

// Puts environment variables back when the scope ends, also when an ASSERT leaves the test early.
// The environment belongs to the whole process, so a changed USER would otherwise reach later
// tests. Declare it before the first setenv, since it saves the values it finds at construction.
class EnvGuard {
public:
    explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& n : names_) {
            const char* v = std::getenv(n.c_str());
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            // An empty optional means the variable was unset, which differs from being set to an
            // empty string.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i])
                ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            else
                ::unsetenv(names_[i].c_str());
        }
    }

private:
    std::vector<std::string> names_;
    // Runs parallel to names_: entry i holds the old value of name i, and the destructor depends
    // on that pairing.
    std::vector<std::optional<std::string>> saved_;
};

TEST(SupportLog, FirstEnvValue) {
    EnvGuard guard({"USERNAME", "USER", "LOGNAME"});
    ::setenv("USERNAME", "   ", 1);
    ::setenv("USER", " pat ", 1);
    ::setenv("LOGNAME", "other", 1);
    // USERNAME holds only spaces and is passed over. The value of USER comes back with its own
    // spaces, so blanks matter for the choice but aren't trimmed from the answer.
    EXPECT_EQ(first_env_value({"USERNAME", "USER", "LOGNAME"}), " pat ");
    ::setenv("USER", "bad\xff", 1);
    // The byte 0xFF can't occur in UTF-8, so USER is skipped like a blank value and the search
    // goes on to LOGNAME.
    EXPECT_EQ(first_env_value({"USERNAME", "USER", "LOGNAME"}), "other");
    ::unsetenv("USERNAME");
    ::unsetenv("USER");
    ::unsetenv("LOGNAME");
    EXPECT_EQ(first_env_value({"USERNAME", "USER", "LOGNAME"}), std::nullopt);
}

TEST(SupportLog, CommandAnswersTheLogAndTheComputer) {
    EnvGuard guard({"USERNAME", "USER"});
    ::unsetenv("USERNAME");
    ::setenv("USER", "pat", 1);
    test::TestApp t;
    // First start: no log folder yet.
    auto first = t.invoke("support_system_log");
    ASSERT_TRUE(first.ok) << first.value;
    // No log yet is a normal answer with empty text, so the facts about the computer still reach
    // the page.
    EXPECT_EQ(first.value["text"], "");
    EXPECT_EQ(first.value["shortened"], false);
    EXPECT_EQ(first.value["home"], (t.root() / "home").string());
    EXPECT_EQ(first.value["user"], "pat");
    EXPECT_EQ(first.value["os"], "linux");
    EXPECT_EQ(first.value["osVersion"], os_version());
    // Collecting the keys in iteration order checks their sequence as well as their names. The
    // expected order isn't alphabetical, so an object that sorts its keys would fail here.
    std::vector<std::string> keys;
    for (auto it = first.value.begin(); it != first.value.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"text", "shortened", "home", "user", "os", "osVersion"}));

    const auto log = *t.app().paths().app_log_dir() / "HVN Duziro Configurator.log";
    // The lone \xff isn't valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. The same
    // running app finds the new file, so the folder is looked up on each call.
    write(log, "[2025-03-07][10:00:00][x][INFO] hello \xff\n");
    auto second = t.invoke("support_system_log");
    ASSERT_TRUE(second.ok) << second.value;
    EXPECT_EQ(second.value["text"], "[2025-03-07][10:00:00][x][INFO] hello \xEF\xBF\xBD\n");
}

TEST(SupportDocument, InstallIdOnlyWithConsent) {
    // Without an id from the caller, the page's own installId is removed, not passed on. The
    // output is compact with the keys sorted at both levels.
    auto none = diagnostics_body(R"({"z":1,"installId":"page-id","a":{"y":1,"b":2}})", {});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, R"({"a":{"b":2,"y":1},"z":1})");
    // The id passed in replaces the one the page wrote, so "page-id" doesn't survive in either
    // case.
    auto with = diagnostics_body(R"({"z":1,"installId":"page-id"})", std::string("real-id"));
    ASSERT_TRUE(with) << with.error();
    EXPECT_EQ(*with, R"({"installId":"real-id","z":1})");
    // Only the top level belongs to the back end.
    auto nested = diagnostics_body(R"({"x":{"installId":"kept"}})", {});
    EXPECT_EQ(*nested, R"({"x":{"installId":"kept"}})");
}

TEST(SupportDocument, RefusedDocuments) {
    // 2621440 is 2.5 * 1024 * 1024. The figure is part of the message, so a new
    // max_diagnostics_bytes has to be matched here and in the upload tests below.
    const std::string limit_text = "the diagnostics are over 2621440 bytes";
    // Exactly the limit passes the first check (and then fails as no JSON); one byte more fails.
    auto exact = diagnostics_body(std::string(max_diagnostics_bytes, ' '), {});
    ASSERT_FALSE(exact);
    // rfind with position 0 can match only at the start, so it yields 0 or npos. This checks the
    // fixed prefix and leaves the parser's own wording open.
    EXPECT_EQ(exact.error().rfind("the diagnostics aren't valid JSON: ", 0), 0u) << exact.error();
    // The frame around the x's takes 8 bytes, 6 before them and 2 after. The text is already
    // compact, so writing it out again keeps it exactly at the limit, while an added installId of
    // "id" makes it 17 bytes longer.
    const std::string padded = "{\"a\":\"" + std::string(max_diagnostics_bytes - 8, 'x') + "\"}";
    ASSERT_EQ(padded.size(), max_diagnostics_bytes);
    EXPECT_TRUE(diagnostics_body(padded, {}));
    // The extra space would vanish when the JSON is written out again, so this refusal shows that
    // the incoming text is measured as it arrives.
    EXPECT_EQ(diagnostics_body(padded + " ", {}).error(), limit_text);
    // The completed text is checked again: the added id can pass the limit.
    EXPECT_EQ(diagnostics_body(padded, std::string("id")).error(), limit_text);
    EXPECT_EQ(diagnostics_body("[1,2]", {}).error(), "the diagnostics aren't a JSON object");
    EXPECT_EQ(diagnostics_body("\"text\"", {}).error(), "the diagnostics aren't a JSON object");
    EXPECT_EQ(
        diagnostics_body("{\"a\":", {}).error().rfind("the diagnostics aren't valid JSON: ", 0),
        0u);
    // At 200,000 bytes this is far below the size limit and its brackets balance. It is refused
    // for its nesting depth alone.
    EXPECT_EQ(diagnostics_body(std::string(100'000, '[') + std::string(100'000, ']'), {}).error(),
              "the diagnostics aren't valid JSON: recursion limit exceeded");
}

TEST(SupportAnswerRecord, KeyOrder) {
    // A missing retry time is written as null, not left out, and the body stays a string even when
    // it holds JSON.
    EXPECT_EQ((SupportAnswer{201, "{}", std::nullopt}).to_json().dump(),
              R"({"status":201,"body":"{}","retryAfter":null})");
}

} // namespace
} // namespace hvn

// ---- Against the fake server ----

namespace hvn {
namespace {

const std::string uploads_path = std::string(test::base_path) + "/support/uploads";
const std::string a_support_code = "D-2345-WXYZ";

// Each test gets a new fixture, so routes and recorded requests start empty. The server is
// declared before the app and is therefore destroyed after it, so the app doesn't outlive the
// address it was built with.
class Support : public ::testing::Test {
protected:
    void SetUp() override { t = test::service_app(test::base_of(server)); }
    test::Outcome send(const std::string& body) {
        return t->invoke("support_send", {{"body", body}});
    }
    fake::FakeServer server;
    std::unique_ptr<test::TestApp> t;
};

TEST_F(Support, SendPostsTheCompletedDocument) {
    server.route(uploads_path, fake::json_body(R"({"code":"D-2345-WXYZ","deleteKey":"k"})", 201),
                 "POST");
    test::LogCapture logs;
    auto o = send(R"({"version":"1.2.3","installId":"from-the-page","logs":{"b":1,"a":2}})");
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value.dump(),
              R"({"status":201,"body":"{\"code\":\"D-2345-WXYZ\",\"deleteKey\":\"k\"}",)"
              R"("retryAfter":null})");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "HVN-Configurator/1.2.3");
    // No consent is stored yet, so the page's installId is gone from what was sent, and the keys
    // of the inner object are sorted too.
    EXPECT_EQ(reqs[0].body, R"({"logs":{"a":2,"b":1},"version":"1.2.3"})");
    EXPECT_EQ(logs.lines(support_log_target), std::vector<std::string>{"INFO Diagnostics sent"});

    // From here on the same app has an id to send, and the next document carries it in place of
    // the page's value. The last check makes sure that the id stays out of the log.
    test::consenting_id(t->app(), "d1agn-1d");
    ASSERT_TRUE(send(R"({"installId":"from-the-page"})").ok);
    EXPECT_EQ(server.requests()[1].body, R"({"installId":"d1agn-1d"})");
    EXPECT_TRUE(test::never_logged(logs, "d1agn-1d"));
}

TEST_F(Support, EveryStatusIsAnAnswer) {
    struct Case {
        fake::Response answer;
        std::string want;
        std::string line;
    };
    auto with_retry = [](int status, std::string value) {
        fake::Response r = fake::text("slow down", status);
        r.headers.emplace_back("Retry-After", std::move(value));
        return r;
    };
    // Only 201 counts as sent, so even 200 logs a warning, but each status still reaches the page
    // as a successful answer. Retry-After is read as whole seconds, with blanks and a plus sign
    // allowed (" +120 " gives 120); the date form gives null. Invalid UTF-8 in a body is replaced.
    const Case cases[] = {
        {fake::text("ok", 200), R"({"status":200,"body":"ok","retryAfter":null})",
         "WARN Diagnostics not sent: the server answered 200"},
        {fake::text("", 429), R"({"status":429,"body":"","retryAfter":null})",
         "WARN Diagnostics not sent: the server answered 429"},
        {with_retry(429, " +120 "), R"({"status":429,"body":"slow down","retryAfter":120})",
         "WARN Diagnostics not sent: the server answered 429"},
        {with_retry(503, "Wed, 21 Oct 2026 07:28:00 GMT"),
         R"({"status":503,"body":"slow down","retryAfter":null})",
         "WARN Diagnostics not sent: the server answered 503"},
        {fake::text("bad \xff byte", 400),
         R"({"status":400,"body":"bad � byte","retryAfter":null})",
         "WARN Diagnostics not sent: the server answered 400"},
        {[] {
             // The redirect isn't followed: the 301 itself is the answer, and the diagnostics
             // don't go to the other host.
             fake::Response r = fake::text("", 301);
             r.headers.emplace_back("Location", "https://elsewhere.example/");
             return r;
         }(),
         R"({"status":301,"body":"","retryAfter":null})",
         "WARN Diagnostics not sent: the server answered 301"},
    };
    for (const auto& c : cases) {
        server.route(uploads_path, c.answer, "POST");
        // A new capture for each round keeps the lines of earlier cases out of the comparison.
        test::LogCapture logs;
        auto o = send("{}");
        ASSERT_TRUE(o.ok) << o.value;
        EXPECT_EQ(o.value.dump(), c.want);
        EXPECT_EQ(logs.lines(support_log_target), std::vector<std::string>{c.line});
    }
}

TEST_F(Support, FailuresAreTexts) {
    // An answer of exactly support_answer_limit bytes is still accepted in full.
    server.route(uploads_path, fake::text(std::string(support_answer_limit, 'x'), 201), "POST");
    auto exact = send("{}");
    ASSERT_TRUE(exact.ok);
    EXPECT_EQ(exact.value["body"].get<std::string>().size(), support_answer_limit);

    // One byte more turns the answer into a failure whatever its status: the result is a plain
    // text, and the 500 is mentioned in neither the result nor the log.
    server.route(uploads_path, fake::text(std::string(support_answer_limit + 1, 'x'), 500), "POST");
    test::LogCapture logs;
    EXPECT_EQ(send("{}").value, "the answer is too large");
    EXPECT_EQ(logs.lines(support_log_target),
              std::vector<std::string>{"WARN Diagnostics not sent: the answer is too large"});

    // A body that ends early is an error even though its status was 201, so a partial code or
    // delete key can't pass for a real one.
    fake::Response cut = fake::text(std::string(5'000, 'x'), 201);
    cut.close_after = 100;
    server.route(uploads_path, cut, "POST");
    EXPECT_EQ(send("{}").value, "the answer broke off");

    // The request may take 300 ms and the head comes after 3 s, so the test needn't wait a minute.
    // The message still says 60 s because its text is fixed and not derived from the timing.
    ServiceTimings timings = test::quiet_timings();
    timings.support_request = std::chrono::milliseconds(300);
    auto fast = test::service_app(test::base_of(server), {}, timings);
    fake::Response late = fake::text("", 201);
    late.head_delay = std::chrono::seconds(3);
    server.route(uploads_path, late, "POST");
    EXPECT_EQ(fast->invoke("support_send", {{"body", "{}"}}).value, "no answer within 60 s");

    // The app must take the address while the server runs. Stopping the server afterwards leaves
    // an address where nothing listens, so connecting fails.
    fake::FakeServer gone;
    auto unreachable = test::service_app(test::base_of(gone));
    gone.stop();
    EXPECT_EQ(unreachable->invoke("support_send", {{"body", "{}"}}).value,
              "no connection to the HVN server");

    // Documents refused before any request.
    server.clear_requests();
    EXPECT_EQ(send("[1]").value, "the diagnostics aren't a JSON object");
    EXPECT_EQ(send(std::string(max_diagnostics_bytes + 1, ' ')).value,
              "the diagnostics are over 2621440 bytes");
    EXPECT_EQ(send("{").value.get<std::string>().rfind("the diagnostics aren't valid JSON: ", 0),
              0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST(SupportFailures, OnlyAConnectionNotMadeIsNoConnection) {
    test::RefusingPeer refusing;
    test::SilentPeer silent;
    // The refusing peer never lets a connection come about; the silent one does but sends nothing,
    // and then libcurl's own text is passed on. Blaming the connection there would mislead, as the
    // request may have arrived.
    const std::pair<std::string, std::string> cases[] = {
        {refusing.origin(), "no connection to the HVN server"},
        {silent.origin(), "Empty reply from server"},
    };
    for (const auto& [origin, why] : cases) {
        SCOPED_TRACE(origin);
        auto app = test::service_app(origin + test::base_path);
        test::LogCapture logs;
        EXPECT_EQ(app->invoke("support_send", {{"body", "{}"}}).value, why);
        EXPECT_EQ(logs.lines(support_log_target),
                  std::vector<std::string>{"WARN Diagnostics not sent: " + why});
        EXPECT_EQ(
            app->invoke("support_delete", {{"code", a_support_code}, {"deleteKey", "k"}}).value,
            why);
    }
}

TEST_F(Support, DeleteByCode) {
    // The code becomes the last part of the path, while the key travels in a header and so stays
    // out of the URL.
    server.route(uploads_path + "/" + a_support_code, fake::text("", 204), "DELETE");
    auto o =
        t->invoke("support_delete", {{"code", a_support_code}, {"deleteKey", "any key at all"}});
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value.dump(), R"({"status":204,"body":"","retryAfter":null})");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    EXPECT_EQ(reqs[0].target, uploads_path + "/" + a_support_code);
    EXPECT_EQ(reqs[0].header("X-HVN-Delete-Key"), "any key at all");

    // Not routed: the server's 404 is an answer too.
    auto gone = t->invoke("support_delete", {{"code", "D-2345-2345"}, {"deleteKey", "k"}});
    ASSERT_TRUE(gone.ok);
    EXPECT_EQ(gone.value["status"], 404);

    server.clear_requests();
    // Each code breaks the form in one way: the wrong first letter, lower case, and a final 1. The
    // checks run before any request, which the empty request list at the end confirms.
    for (const char* bad : {"S-2345-WXYZ", "d-2345-wxyz", "D-2345-WXY1"})
        EXPECT_EQ(t->invoke("support_delete", {{"code", bad}, {"deleteKey", "k"}}).value,
                  std::string(bad) + " isn't a support code");
    // A key that would end its header line is not sent.
    EXPECT_EQ(
        t->invoke("support_delete", {{"code", a_support_code}, {"deleteKey", "k\r\nX-Injected: 1"}})
            .value,
        "the delete key can't be sent in a request header");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Support, WorksOverHttpsToo) {
    fake::FakeServer secure(test::test_ca().server);
    secure.route(uploads_path, fake::text("{}", 201), "POST");
    // The app is also given the CA certificate, because the server's certificate comes from a test
    // authority that the system doesn't know.
    auto app = test::service_app(test::base_of(secure), {}, test::quiet_timings(),
                                 test::test_ca().ca_certificate.string());
    auto o = app->invoke("support_send", {{"body", "{}"}});
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value["status"], 201);
}

TEST(SupportServerBase, WhereDiagnosticsMayGo) {
    // An empty server base turns the feature off: the status says so, and both commands refuse
    // with the same text.
    auto blank = test::service_app("");
    EXPECT_EQ(blank->invoke("support_status").value.dump(), R"({"available":false})");
    EXPECT_EQ(blank->invoke("support_send", {{"body", "{}"}}).value,
              "This build doesn't send diagnostics");
    EXPECT_EQ(blank->invoke("support_delete", {{"code", a_support_code}, {"deleteKey", "k"}}).value,
              "This build doesn't send diagnostics");

    // A build with a server base, before a URL is stored.
    test::TestAppOptions options;
    options.config.server_base = "https://configurator.example/configurator/v1";
    options.run_setup = false;
    test::TestApp early(options);
    // With setup switched off, the test registers this state itself. The status looks only at the
    // base built in, so it reports available although sending still fails for want of a stored
    // URL.
    early.app().states().manage(std::make_shared<StatsState>());
    EXPECT_EQ(early.invoke("support_status").value.dump(), R"({"available":true})");
    EXPECT_EQ(early.invoke("support_send", {{"body", "{}"}}).value, "no HVN server is configured");
    // The server base is checked before the size of the body.
    const std::string over_limit(max_diagnostics_bytes + 1, ' ');
    EXPECT_EQ(blank->invoke("support_send", {{"body", over_limit}}).value,
              "This build doesn't send diagnostics");
    EXPECT_EQ(early.invoke("support_send", {{"body", over_limit}}).value,
              "no HVN server is configured");

    fake::FakeServer server;
    auto app = test::service_app(test::base_of(server));
    // Replacing the stored URL takes effect on the next call of the running app. A plain http
    // address with a public host name is refused, and the request doesn't fall back to the fake
    // server either.
    store_server_info(app->app(), ServerInfo{"http://example.com/configurator/v1", "remote", {}});
    EXPECT_EQ(app->invoke("support_send", {{"body", "{}"}}).value,
              "not sending to http://example.com/configurator/v1 (HTTPS only)");
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace hvn
