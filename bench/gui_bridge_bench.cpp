// Page-to-back-end round trips in the real web view (run under Xvfb): a main-thread command and a
// task command, timed in the page from the call to its answer.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <fstream>
#include <sstream>

#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/shell_window.hpp"
#include "shell/paths.hpp"
#include "shell/policy.hpp"
#include "support/test_support.hpp"

namespace {

using namespace hvn;

std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string brotli(const std::string& plain) {
    size_t n = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(n, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

json samples;

void collect() {
    if (!samples.is_null())
        return;
    if (!gtk_init_check(nullptr, nullptr))
        return;
    gtk::mark_main_thread();
    std::vector<std::string> streams, paths;
    for (const char* name : {"bench.html", "bench_page.js"}) {
        paths.push_back(std::string("/") + name);
        streams.push_back(
            brotli(read_file(std::string(HVN_BENCH_SOURCE_DIR) + "/tests/gui/page/" + name)));
    }
    std::vector<AssetEntry> entries;
    for (size_t i = 0; i < streams.size(); ++i)
        entries.push_back({paths[i].c_str(),
                           reinterpret_cast<const unsigned char*>(streams[i].data()),
                           streams[i].size()});
    CommandTable table;
    register_all_commands(table);
    table.add({"bench_report", Form::main, [](App&, Call& call) {
                   samples = *call.args;
                   call.reply.ok(json(nullptr));
                   gtk_main_quit();
               }});
    test::TempDir dir;
    (void)log::configure({false, std::nullopt});
    gtk::Shell shell;
    shell.assets = AssetTable(entries.data(), entries.size());
    shell.csp = content_security_policy(shell.config);
    gtk::create_window(shell);
    Services services;
    services.paths = std::make_shared<FixedPaths>(dir.path());
    services.dialogs = std::make_shared<test::StubDialogs>();
    services.opener = std::make_shared<test::RecordingOpener>();
    services.events = shell.bridge;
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
