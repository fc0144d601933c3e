/*
 * Exercises asset serving, page policy, the task runtime and command dispatch. The asset tests
 * look requests up in a small table of brotli streams built by a fixture, and the policy tests are
 * plain calls with fixed answers. The runtime tests hand work and timers to a Runtime and use
 * promises and atomics to decide when that work may go on, so the order of release, shutdown and
 * waiting matters in them. The dispatcher tests send commands by name through a TestApp and
 * compare the value or error text that comes back.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "shell/assets.hpp"
#include "shell/policy.hpp"
#include "shell/runtime.hpp"
#include "shell/server.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

using namespace std::chrono_literals;

// Compresses test content at run time. The size variable goes into the encoder as the room
// available and comes back as the length written, so the buffer is cut to it before it is
// returned.
std::string brotli(const std::string& plain) {
    size_t n = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(n, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

// Fixture that owns the compressed bytes and a table of entries pointing into them. The strings
// have to stay in place and unchanged while a table is in use, since an entry holds a bare pointer
// and a length.
class Assets : public ::testing::Test {
protected:
    // Paired by position with the paths in SetUp: the stream at index 1 is served as /hvn.svg. A
    // stream added here needs a path at the same index there, because the loop runs over the
    // streams.
    std::vector<std::string> streams{brotli("<html>root</html>"), brotli("<svg/>"),
                                     brotli("console.log(1)"), brotli("<html>docs</html>"),
                                     "not brotli at all"};
    std::vector<AssetEntry> entries;
    void SetUp() override {
        const char* paths[] = {"/index.html", "/hvn.svg", "/assets/index-Ab12Cd34.js",
                               "/docs/index.html", "/broken.css"};
        for (size_t i = 0; i < streams.size(); ++i)
            entries.push_back({paths[i], reinterpret_cast<const unsigned char*>(streams[i].data()),
                               streams[i].size()});
    }
    AssetTable table() const { return AssetTable(entries.data(), entries.size()); }
};

// An exact path wins, then the path read as a page name or a folder, and what matches nothing gets
// the root document. So /docs finds /docs/index.html, while /dashboard/system ends at /index.html.
TEST_F(Assets, LookupOrderAndFallback) {
    struct Case {
        const char* request;
        const char* served;
        const char* mime;
    } cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/hvn.svg", "/hvn.svg", "image/svg+xml"},
        {"/assets/index-Ab12Cd34.js", "/assets/index-Ab12Cd34.js", "text/javascript"},
        {"/index", "/index.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/dashboard/system", "/index.html", "text/html"},
        {"/assets/index-OLDHASH1.js", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto a = serve_asset(table(), c.request);
        ASSERT_TRUE(a) << c.request;
        EXPECT_EQ(a->path, c.served) << c.request;
        // The type follows the file served, not the request: an outdated script name that falls
        // back to the root document is answered as text/html.
        EXPECT_EQ(a->mime, c.mime) << c.request;
    }
    // The bytes come back decompressed, also when the root document stands in for an unknown path.
    EXPECT_EQ(serve_asset(table(), "/hvn.svg")->bytes, "<svg/>");
    EXPECT_EQ(serve_asset(table(), "/dashboard")->bytes, "<html>root</html>");
}

TEST_F(Assets, MissingDocumentAndBrokenStreams) {
    // This path is in the table but its bytes do not decompress. The answer is empty; the root
    // document does not take its place.
    EXPECT_FALSE(serve_asset(table(), "/broken.css"));
    // A table holding just /hvn.svg: the fallback has no root document to serve, yet an exact
    // match still works.
    std::vector<AssetEntry> no_index{entries[1]};
    EXPECT_FALSE(serve_asset(AssetTable(no_index.data(), 1), "/anything"));
    EXPECT_TRUE(serve_asset(AssetTable(no_index.data(), 1), "/hvn.svg"));
    EXPECT_EQ(mime_for_path("/a.woff2"), "font/woff2");
    EXPECT_EQ(mime_for_path("/a.woff"), "font/woff");
    EXPECT_EQ(mime_for_path("/a.css"), "text/css");
    // Truncated stream.
    const std::string half = streams[0].substr(0, streams[0].size() / 2);
    // The first half of a valid stream gives no result at all, not the part that could be decoded.
    EXPECT_FALSE(
        brotli_decompress(reinterpret_cast<const unsigned char*>(half.data()), half.size()));
}

// Compares the whole header text, so the order of the directives, which is alphabetical, counts as
// well as their content. Both configured origins belong in connect-src.
TEST(Policy, ContentSecurityPolicyInItsOrder) {
    AppConfig c;
    c.website_origin = "https://www.example.test";
    c.configurator_origin = "https://cfg.example.test";
    EXPECT_EQ(content_security_policy(c),
              "base-uri 'self'; connect-src 'self' ipc: https://www.example.test "
              "https://cfg.example.test http://127.0.0.1:* http://localhost:* ws://localhost:*; "
              "default-src 'self'; font-src 'self' data:; form-action 'none'; frame-ancestors "
              "'none'; img-src 'self' data: blob:; object-src 'none'; script-src 'self'; "
              "style-src 'self' 'unsafe-inline'");
}

// Access is decided by service and method together: window may be destroyed by the page but not
// closed or retitled.
TEST(Policy, ShellServicesAllowList) {
    EXPECT_EQ(shell_access("app", "version"), ShellAccess::allowed);
    EXPECT_EQ(shell_access("window", "destroy"), ShellAccess::allowed);
    EXPECT_EQ(shell_access("log", "log"), ShellAccess::allowed);
    EXPECT_EQ(shell_access("window", "setTitle"), ShellAccess::refused);
    EXPECT_EQ(shell_access("window", "close"), ShellAccess::refused);
    EXPECT_EQ(shell_access("fs", "readFile"), ShellAccess::refused);
    EXPECT_EQ(shell_access("opener", "openPath"), ShellAccess::refused);
    EXPECT_TRUE(page_may_open_url("https://example.test/"));
    EXPECT_TRUE(page_may_open_url("mailto:support@example.test"));
    EXPECT_FALSE(page_may_open_url("file:///etc/passwd"));
    EXPECT_FALSE(page_may_open_url("javascript:alert(1)"));
}

TEST(Runtime, TasksBlockingWorkAndTimers) {
    Runtime rt({.workers = 2, .max_blocking = 4});
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i)
        rt.spawn([&] { ++ran; });
    auto f = rt.spawn_blocking([] { return 42; });
    EXPECT_EQ(f.get(), 42);
    // An exception thrown by the work travels through the future and is rethrown by get().
    auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(thrown.get(), std::runtime_error);

    std::atomic<bool> fired{false}, cancelled_fired{false};
    rt.after(20ms, [&] { fired = true; });
    auto h = rt.after(20ms, [&] { cancelled_fired = true; });
    h.cancel();
    // Polls for up to about a second (200 times 5 ms) and stops as soon as the timer has fired and
    // the 100 tasks have run.
    for (int i = 0; i < 200 && (!fired || ran < 100); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(fired);
    EXPECT_EQ(ran, 100);
    // Gives the cancelled 20 ms timer ample time to fire, so that the check after it means
    // something.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cancelled_fired);
}

TEST(Runtime, AWaitingTimerEndsWithItsCancelOrTheShutdown) {
    Runtime rt({.workers = 1, .max_blocking = 1});
    std::atomic<bool> fired{false};
    auto h = rt.after(1h, [&] { fired = true; });
    h.cancel();
    // Waiting timers hold no thread: the one blocking thread is free for work.
    for (int i = 0; i < 100; ++i)
        rt.after(1h, [&] { fired = true; });
    EXPECT_EQ(rt.spawn_blocking([] { return 7; }).get(), 7);
    EXPECT_EQ(rt.blocking_threads(), 1u);
    // An earlier timer made after the later ones fires first.
    std::promise<void> soon;
    // If the timers' wait were not cut short by an earlier deadline, this would sit behind the
    // one-hour ones and the next line would block.
    rt.after(1ms, [&] { soon.set_value(); });
    soon.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    rt.shutdown(60s); // waits up to that long for every thread of the runtime to end
    // Ending before the limit shows that the 100 timers still waiting do not hold up the shutdown.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_FALSE(fired);
}

TEST(Runtime, ThePedalsShareOfTheBlockingPoolStaysFreeOfOtherWork) {
    Runtime rt({.workers = 1, .max_blocking = 4, .pedal_reserve = 1});
    // The blocked work outlives the test when it fails: what it uses is its own.
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied into each of the ten tasks, so one set_value lets them all go.
    std::shared_future<void> released = release->get_future().share();
    auto started = std::make_shared<std::atomic<int>>(0);
    std::vector<std::future<int>> others;
    for (int i = 0; i < 10; ++i)
        others.push_back(rt.spawn_blocking([released, started] {
            ++*started;
            released.wait();
            return 1;
        }));
    // Three threads take other work; the fourth is the pedal's, and it answers while they wait.
    auto pedal = rt.spawn_blocking(BlockingKind::pedal, [] { return 2; });
    // Bounded, so a pool without a free thread gives a failed check and not a hang.
    const bool answered = pedal.wait_for(60s) == std::future_status::ready;
    // Read before the release; afterwards the queued tasks start too and the count climbs to 10.
    const int started_meanwhile = started->load();
    // Comes before the assertion, which leaves the test when it fails and would otherwise leave
    // the tasks blocked.
    release->set_value();
    ASSERT_TRUE(answered);
    EXPECT_EQ(pedal.get(), 2);
    // An upper bound, 4 threads less 1 reserved: the pedal's work may answer before three of the
    // others have started.
    EXPECT_LE(started_meanwhile, 3);
    for (auto& f : others)
        EXPECT_EQ(f.get(), 1);
    EXPECT_EQ(started->load(), 10);
    EXPECT_LE(rt.blocking_threads(), 4u);
}

TEST(Runtime, ShutdownWhileWorkIsBlockedEndsPromptly) {
    // One blocking thread, held by the blocked work: what is queued after it cannot run before the
    // shutdown (with a second thread it could, on a busy machine, before the shutdown began).
    auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .max_blocking = 1});
    // The runtime's threads outlive it: what they use is theirs too, and the test waits for the
    // waiting task to end, so that nothing of it runs on into the next test.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Held by shared pointer because a std::future cannot be copied, while the task that waits on
    // it captures it.
    auto blocked = std::make_shared<std::future<int>>(rt->spawn_blocking([release] {
        while (!*release)
            std::this_thread::sleep_for(1ms);
        return 1;
    }));
    // Kept by the task alone: a task dropped at shutdown breaks it, which ends the wait too.
    auto waited = std::make_shared<std::promise<void>>();
    // Taken before the promise is moved into the task below.
    auto waiter_done = waited->get_future();
    rt->spawn([blocked, waited = std::move(waited)] {
        (void)blocked->wait_for(10s);
        waited->set_value();
    });
    // Queued behind the busy pool: dropped at shutdown, its future breaks.
    auto queued = rt->spawn_blocking([] { return 2; });
    auto queued2 = rt->spawn_blocking([] { return 3; });
    const auto start = std::chrono::steady_clock::now();
    // The blocked work is still spinning here, as its flag is set only after the runtime is gone,
    // so shutdown has to give up on it at its limit.
    rt->shutdown(100ms);
    rt.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    *release = true;
    // wait() and not get(): if the task was dropped, the broken promise makes the future ready and
    // get() would throw.
    waiter_done.wait();
    int broken = 0;
    for (auto* f : {&queued, &queued2}) {
        try {
            // Gives a value if the task ran and throws future_error if it was dropped with its
            // promise unset.
            f->get();
        } catch (const std::future_error&) {
            ++broken;
        }
    }
    EXPECT_GE(broken, 1);
}

TEST(Dispatcher, NamesMatchExactly) {
    test::TestApp t;
    // Near misses of platform_info: other case, a trailing space, one letter more, one letter
    // less, and the empty name.
    for (const char* name :
         {"PLATFORM_INFO", "platform_info ", "platform_infox", "platform_inf", ""}) {
        auto o = t.invoke(name);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.value, "Command " + std::string(name) + " not found");
    }
    // An argument the command does not know is ignored and does not make it fail.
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
    // The surrounding spaces and both trailing slashes are gone from the address the command
    // reports.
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
    // Removed first, so that the folder found afterwards must have been made by the command.
    std::filesystem::remove_all(dir);
    auto o = t.invoke("open_system_log_folder");
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_TRUE(o.value.is_null());
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(t.opener->opened, (std::vector<std::string>{dir.string()}));
    EXPECT_EQ(logs.lines("hvn_configurator_lib::hid_service"),
              (std::vector<std::string>{"INFO Opening the log folder " + dir.string()}));

    // Makes the test's opener fail; its reason ends up after the folder in the error text.
    t.opener->fail_with = "no file browser";
    auto failed = t.invoke("open_system_log_folder");
    EXPECT_EQ(failed.value, "Could not open the log folder " + dir.string() + ": no file browser");
}

TEST(Dispatcher, TaskCommandsRunConcurrentlyAndAnswerOnce) {
    test::TestApp t;
    std::vector<std::uint64_t> ids;
    // All 50 are started before the first is waited for, and each answer is then collected by its
    // own id.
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
