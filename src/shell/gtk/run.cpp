#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dialogs.hpp"
#include "main_loop.hpp"
#include "main_window.hpp"
#include "shell/build_config.hpp"
#include "shell/log.hpp"
#include "shell/opener.hpp"
#include "shell/paths.hpp"
#include "shell/policy.hpp"
#include "shell/webview_storage.hpp"

namespace hvn {

namespace {

[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

AppConfig build_config() {
    AppConfig c;
    c.product_name = build::product_name;
    c.version = build::version;
    c.identifier = build::identifier;
    c.server_base = build::server_base;
    c.updater_pubkey = build::updater_pubkey;
    c.website_origin = build::website_origin;
    c.configurator_origin = build::configurator_origin;
    c.os = "linux";
    // The automation build of the end-to-end tests takes the loopback test server, the
    // certificate authority of its https form and the update key of the test run from its
    // environment; shipped builds never read them.
    if (build::automation) {
        if (const char* base = std::getenv("HVN_AUTOMATION_SERVER_BASE"); base && *base)
            c.server_base = base;
        if (const char* ca = std::getenv("HVN_AUTOMATION_CA_FILE"); ca && *ca)
            c.extra_ca_file = ca;
        if (const char* key = std::getenv("HVN_AUTOMATION_UPDATER_PUBKEY"); key && *key)
            c.updater_pubkey = key;
    }
    return c;
}

// The configuration is assembled on a start-up thread with an 8 MiB stack.
AppConfig build_context_on_thread() {
    struct Job {
        AppConfig config;
        bool ok = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8'388'608);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        +[](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            try {
                j->config = build_config();
                j->ok = true;
            } catch (...) {
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        std::_Exit(101);
    }
    return job.config;
}

} // namespace

int run(int argc, char** argv, const Backend& backend) {
    gtk::Shell shell;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0)
            shell.automation = build::automation;

    // The updater service needs nothing here: the application update reads its key from the
    // configuration.
    shell.config = build_context_on_thread();
    shell.assets = embedded_assets();
    auto paths = std::make_shared<XdgPaths>(shell.config.identifier);

    auto log_dir = paths->app_log_dir();
    if (!log_dir)
        fatal("building the application failed: could not resolve the log folder: " +
              log_dir.error());
    if (auto s = log::configure({true, *log_dir / (shell.config.product_name + ".log")}); !s)
        fatal("building the application failed: " + s.error());
    // The page's storage in the application's own folders, apart from the settings and the log,
    // whatever this program's file is called; before the web view first opens it, what an earlier
    // version kept under a program name of ours is carried over.
    if (auto storage = webview_folders(*paths)) {
        (void)carry_over_webview_storage(*storage, storage->data.parent_path().parent_path(),
                                         storage->cache.parent_path().parent_path(),
                                         earlier_program_names);
        shell.webview_data = storage->data;
        shell.webview_cache = storage->cache;
    }

    if (!gtk_init_check(&argc, &argv))
        fatal("building the application failed: could not open the display");
    gtk::mark_main_thread();
    shell.csp = content_security_policy(shell.config);
    gtk::create_window(shell);
    // The web process starts and fetches the page while the back end is assembled and set up. Its
    // messages wait for the main loop below, so no command runs before setup_app has finished.
    gtk::load_page(shell);

    Services services;
    services.paths = paths;
    services.dialogs = std::make_shared<gtk::GtkDialogs>(shell.window);
    services.opener = std::make_shared<SystemOpener>();
    services.events = shell.bridge;
    services.window = [&shell](const std::string& label) -> WindowOps* {
        return label == "main" ? shell.window_ops.get() : nullptr;
    };
    services.commands = backend.commands;
    auto app = std::make_unique<App>(shell.config, services);
    backend.register_states(*app);

    gtk_widget_show_all(GTK_WIDGET(shell.window));
    backend.setup(*app);
    shell.app = app.get();

    gtk_main();

    // Nothing is saved or awaited at exit: every file was written when it changed, and work still
    // running (a pedal exchange, a download) ends with the process.
    log::flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace hvn
