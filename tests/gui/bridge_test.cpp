// The bridge in the real window and web view (run under Xvfb).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "gui/test_page.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/paths.hpp"
#include "shell/policy.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// The page's script drives this test: it calls the commands registered below, gathers what it got
// and hands it over through test_report, which ends the main loop. The expectations run after
// that, on the collected report, so a failing one cannot stop the page halfway.
TEST(Bridge, RealWebViewRoundTrips) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    gtk::mark_main_thread();
    const std::string big = test::varying_bytes(200'003);
    test::TestPage page(HVN_SOURCE_DIR, {"index.html", "bridge_page.js"}, {{"big.bin", big}});
    json report;
    bool reported = false;

    CommandTable table;
    register_all_commands(table);
    // This command fails with a bare string and the next with an object. The page has to receive
    // both unchanged, as the textError and objectError checks compare the whole answer.
    table.add({"test_fail_text", Form::task,
               answering([](App&, const Call&) -> Answer { return err(json("plain text")); })});
    table.add({"test_fail_object", Form::main, answering([](App&, const Call&) -> Answer {
                   return err(json{{"code", "busy"}, {"message", "m"}, {"inUpdateMode", false}});
               })});
    // Sends count numbered messages and replies after the last one, so the page can tell whether
    // they came in order and whether the result overtook them. The page's run is expected to see
    // 1000 messages, 0 to 999.
    table.add({"test_channel", Form::task, [](App&, Call& call) {
                   auto ch = channel_arg(call, "onEvent");
                   auto n = arg<std::uint32_t>(call, "count");
                   if (!ch || !n)
                       return call.reply.fail(json("bad args"));
                   for (std::uint32_t i = 0; i < *n; ++i)
                       ch->send(json{{"n", i}});
                   call.reply.ok(json("done"));
               }});
    // Answers with the length instead of the text, so a 10 MB argument is tested on its way in
    // without sending 10 MB back.
    table.add({"test_size", Form::task, answering([](App&, const Call& call) -> Answer {
                   auto t = arg<std::string>(call, "text");
                   if (!t)
                       return err(json(t.error()));
                   return json(t->size());
               })});
    // Gives the argument back as it was parsed, which shows a loss in either direction.
    table.add({"test_echo", Form::task,
               answering([](App&, const Call& call) -> Answer { return (*call.args)["value"]; })});
    table.add({"test_emit", Form::main, answering([](App& app, const Call& call) -> Answer {
                   app.emit("test://event", (*call.args)["payload"]);
                   return json(nullptr);
               })});
    // Answers on the main thread just after a worker gave an event that has not reached the main
    // loop yet: the page must still see the event first.
    table.add({"test_order", Form::main, answering([](App& app, const Call&) -> Answer {
                   // The wait holds the main thread until the worker's emit has returned. The main
                   // loop therefore cannot run in between, and the event is still undelivered when
                   // this command answers. The references captured by the worker stay valid
                   // because this frame is blocked meanwhile.
                   std::promise<void> given;
                   app.runtime().spawn([&app, &given] {
                       app.emit("test://order", json("from a worker"));
                       given.set_value();
                   });
                   given.get_future().wait();
                   return json("answer");
               })});
    // Form::main runs this on the thread that later reads report and reported, so the two need no
    // lock. The reply is given before the loop is told to quit.
    table.add({"test_report", Form::main, [&](App&, Call& call) {
                   report = (*call.args)["results"];
                   reported = true;
                   call.reply.ok(json(nullptr));
                   gtk_main_quit();
               }});

    test::TempDir dir;
    gtk::Shell shell;
    shell.config.website_origin = "https://www.example.test";
    // The table is built over the entries held by page, so page has to outlive the shell's use of
    // it.
    shell.assets = page.table();
    shell.csp = content_security_policy(shell.config);
    gtk::create_window(shell);
    auto opener = std::make_shared<test::RecordingOpener>();
    Services services;
    services.paths = std::make_shared<FixedPaths>(dir.path());
    auto dialogs = std::make_shared<test::StubDialogs>();
    const auto saved = dir.path() / "big.txt";
    // Stands in for the user's choice in the save dialog: a save goes to big.txt in the temporary
    // directory, whose size is checked below.
    dialogs->on_save = [&](const SaveDialogRequest&) {
        return Result<std::optional<std::string>>(std::optional<std::string>(saved.string()));
    };
    services.dialogs = dialogs;
    services.opener = opener;
    services.events = shell.bridge;
    services.commands = &table;
    App app(shell.config, services);
    register_states(app);
    setup_app(app);
    // Set after the app's states and setup are complete and before load_page, so that the page's
    // first call meets an app that is ready.
    shell.app = &app;
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    gtk::load_page(shell);
    // A safety net only: the page reports when it is done.
    const guint timer = g_timeout_add_seconds(
        180,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    // Blocks until test_report or the timer quits the loop; reported tells the two apart.
    gtk_main();
    g_source_remove(timer);
    ASSERT_TRUE(reported) << "the page did not report";
    ASSERT_FALSE(report.contains("crashed")) << report["crashed"];

    EXPECT_EQ(report["marked"], true);
    EXPECT_EQ(report["resolve"].dump(), R"({"ok":{"os":"linux","steamos":false}})");
    EXPECT_EQ(report["textError"].dump(), R"({"err":"plain text"})");
    EXPECT_EQ(report["objectError"].dump(),
              R"({"err":{"code":"busy","message":"m","inUpdateMode":false}})");
    EXPECT_EQ(report["notFound"].dump(), R"({"err":"Command no_such_command not found"})");
    EXPECT_EQ(report["channel"]["count"], 1000);
    EXPECT_EQ(report["channel"]["inOrder"], true);
    EXPECT_EQ(report["channel"]["answer"]["ok"]["r"], "done");
    // The "before" count is taken by the page when the answer arrives, so 1000 means no message
    // was still on its way.
    EXPECT_EQ(report["channel"]["answer"]["ok"]["before"], 1000); // every message before the result
    // 10 * 1024 * 1024 is 10485760, the length test_size saw.
    EXPECT_EQ(report["big"]["ok"], 10 * 1024 * 1024);
    // The expected text also comes from the page's report, so the page's script is the one place
    // that defines it.
    EXPECT_EQ(report["echo"]["ok"]["tricky"], report["tricky"]);
    EXPECT_EQ(report["echo"]["ok"]["list"].dump(), "[1,2.5,null,true]");
    // Nesting that is too deep has to come back as an ordinary error. The afterDeep check then
    // shows that the bridge still answers a normal call.
    EXPECT_EQ(report["deep"].dump(), R"({"err":"recursion limit exceeded"})");
    EXPECT_EQ(report["deepEcho"].dump(), R"({"err":"recursion limit exceeded"})");
    EXPECT_EQ(report["duplicate"].dump(),
              R"({"err":"invalid args `pedal` for command `stats_set_pedal`: duplicate field )"
              R"(`firmwareVersion`"})");
    EXPECT_EQ(report["afterDeep"].dump(), R"({"ok":{"os":"linux","steamos":false}})");
    // A call is one text of lines; anything else is no call.
    EXPECT_EQ(report["objectMessage"].dump(),
              R"({"err":"This page may not call the application"})");
    EXPECT_EQ(report["unknownKind"].dump(), R"({"err":"Unknown message"})");
    EXPECT_EQ(report["noArgsLine"].dump(), R"({"err":"Unknown message"})");
    // The raw string holds a backslash and an n, which is how dump() writes a line break: the
    // break stayed part of the command's name and did not start a new line of the call.
    EXPECT_EQ(report["lineInName"].dump(), R"({"err":"Command platform_info\nx not found"})");
    EXPECT_EQ(report["saveLargest"]["ok"], saved.string());
    // A text of exactly max_save_bytes is written whole; the next check has a larger one refused.
    EXPECT_EQ(std::filesystem::file_size(saved), max_save_bytes);
    EXPECT_EQ(report["saveTooLarge"].dump(),
              R"({"err":"Could not save the file: it is larger than 10 MB"})");
    // This pair fixes both sides of the request limit: a call above it gets an error the page can
    // read, and one at the limit is still carried out.
    EXPECT_EQ(report["overLimit"]["err"],
              "The request is larger than the app accepts (at most 61 MB)");
    EXPECT_EQ(report["atLimit"].dump(), R"({"ok":{"os":"linux","steamos":false}})");
    EXPECT_EQ(report["refusedShell"]["err"], "window.setTitle is not allowed for this page");
    EXPECT_EQ(report["version"]["ok"], "1.2.3");
    EXPECT_EQ(report["badUrl"]["err"], "Not allowed to open file:///etc/passwd");
    EXPECT_EQ(report["events"].dump(), R"([{"a":1}])");
    EXPECT_EQ(report["order"].dump(), R"(["from a worker","answer"])");
    EXPECT_EQ(report["csp"], content_security_policy(shell.config));
    EXPECT_EQ(report["fallback"], true);
    EXPECT_EQ(report["bigFile"]["length"], big.size());
    EXPECT_EQ(report["bigFile"]["intact"], true);
    EXPECT_EQ(report["popup"], true);
    EXPECT_TRUE(opener->opened.empty()); // nothing opened without a user's click
    // Ends the runtime while the table, the services and the locals captured by the commands still
    // exist.
    app.runtime().shutdown();
}

} // namespace
} // namespace hvn
