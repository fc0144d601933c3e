// Page-to-back-end round trips in the real web view (run under Xvfb): a main-thread command and a
// task command, timed in the page from the call to its answer.
#include <benchmark/benchmark.h>

#include "gui/test_page.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/paths.hpp"
#include "shell/policy.hpp"
#include "support/test_support.hpp"

namespace {

using namespace hvn;

// Runs the page once in a real window, keeps the timings it reports, and replays them as manual
// iteration times. The first benchmark to run fills this value through collect, which stays in the
// GTK main loop until the page calls bench_report; the other then finds it filled and opens no
// second window. While it is null, as without a display, a benchmark is skipped with an error.
json samples;

void collect() {
    if (!samples.is_null())
        return;
    if (!gtk_init_check(nullptr, nullptr))
        return;
    gtk::mark_main_thread();
    const test::TestPage page(HVN_BENCH_SOURCE_DIR, {"bench.html", "bench_page.js"});
    CommandTable table;
    register_all_commands(table);
    table.add({"bench_report", Form::main, [](App&, Call& call) {
                   samples = *call.args;
                   call.reply.ok(json(nullptr));
                   // Ends the gtk_main call below, which lets collect go on to the shutdown.
                   gtk_main_quit();
               }});
    test::TempDir dir;
    (void)log::configure({false, std::nullopt});
    gtk::Shell shell;
    shell.assets = page.table();
    shell.csp = content_security_policy(shell.config);
    gtk::create_window(shell);
    Services services;
    services.paths = std::make_shared<FixedPaths>(dir.path());
    services.dialogs = std::make_shared<test::StubDialogs>();
    services.opener = std::make_shared<test::RecordingOpener>();
    services.events = shell.bridge;
    // A plain pointer: the table is declared before the app, so it is destroyed after it.
    services.commands = &table;
    App app(shell.config, services);
    register_states(app);
    setup_app(app);
    shell.app = &app;
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    gtk::load_page(shell, "/bench.html");
    gtk_main();
    app.runtime().shutdown();
}

void run_samples(benchmark::State& state, const char* key) {
    collect();
    if (samples.is_null()) {
        state.SkipWithError("no display");
        return;
    }
    const json& list = samples[key];
    std::size_t i = 0;
    for (auto _ : state) {
        // The page reports milliseconds and the library takes seconds, so 0.25 becomes 0.00025.
        // The index wraps: with 500 samples, iteration 500 uses sample 0 again.
        state.SetIterationTime(list[i % list.size()].get<double>() / 1000.0);
        ++i;
    }
}

void BM_PageRoundTripMainCommand(benchmark::State& state) {
    run_samples(state, "main");
}
void BM_PageRoundTripTaskCommand(benchmark::State& state) {
    run_samples(state, "task");
}
BENCHMARK(BM_PageRoundTripMainCommand)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageRoundTripTaskCommand)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
