#pragma once
// Applications for the server-service tests: a TestApp whose start-up runs with chosen time limits
// (and, before it, a chosen statistics file), so no background sync fires unless a test asks.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fake_server.hpp"
#include "services/stats.hpp"
#include "support/test_support.hpp"
#include "test_ca.hpp"
#include "update/app_update.hpp"

namespace hvn::test {

// Waits long enough that no background sync starts during a test.
inline ServiceTimings quiet_timings() {
    ServiceTimings t;
    t.stats_first_sync = std::chrono::hours(1);
    t.stats_interval = std::chrono::hours(1);
    t.stats_after_flash = std::chrono::hours(1);
    t.connect = std::chrono::seconds(5);
    t.stats_request = t.share_request = t.support_request = t.notices_request =
        std::chrono::seconds(5);
    return t;
}

inline std::filesystem::path stats_path(TestApp& t) {
    return t.root() / "data" / stats_file_name;
}

// An application whose start-up runs with `timings`, after `stats_file` was put in place.
inline std::unique_ptr<TestApp> service_app(const std::string& server_base,
                                            const std::optional<std::string>& stats_file = {},
                                            const ServiceTimings& timings = quiet_timings(),
                                            const std::string& extra_ca_file = "",
                                            const Runtime::Options& runtime = {}) {
    TestAppOptions options;
    options.config.server_base = server_base;
    options.config.extra_ca_file = extra_ca_file;
    options.run_setup = false;
    options.runtime = runtime;
    auto t = std::make_unique<TestApp>(options);
    if (stats_file) {
        std::filesystem::create_directories(t->root() / "data");
        std::ofstream(stats_path(*t), std::ios::binary) << *stats_file;
    }
    t->app().states().manage(std::make_shared<ServiceTimings>(timings));
    // The update check of start-up would ask the same server; these tests are not about it.
    if (auto update = t->app().state<AppUpdateState>())
        update->timings.first_check = std::chrono::hours(1);
    setup_app(t->app());
    return t;
}

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline StatsFile stats_snapshot(App& app) {
    auto st = app.state<StatsState>();
    std::lock_guard lock(st->file_mutex);
    return st->file;
}

inline void edit_stats(App& app, const std::function<void(StatsFile&)>& f) {
    auto st = app.state<StatsState>();
    {
        std::lock_guard lock(st->file_mutex);
        f(st->file);
    }
    (void)save_stats_file(*st);
}

// Statistics consent on with the install id `id`.
inline void consenting_id(App& app, const std::string& id) {
    edit_stats(app, [&](StatsFile& f) {
        f.consent = true;
        f.install_id = id;
    });
}

inline AppUpdateEvent app_event(const std::string& day, const std::string& result = "cancelled") {
    return AppUpdateEvent{day, "1.2.2", "1.2.3", result};
}

inline constexpr const char* base_path = "/configurator/v1";

// The server base of the configurator on `server`.
inline std::string base_of(const fake::FakeServer& server) {
    return server.origin() + base_path;
}

// One test authority for the whole run; the https fake servers use its certificate.
inline const fake::TestCa& test_ca() {
    // Destroyed at exit, after every test, so the test keys do not stay behind.
    static const TempDir dir;
    static const fake::TestCa ca = fake::make_test_ca(dir.path());
    return ca;
}

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline fake::Response status_only(int status) {
    fake::Response r;
    r.status = status;
    return r;
}

// True when no log record holds `secret`.
inline bool never_logged(LogCapture& logs, const std::string& secret) {
    for (const auto& r : logs.records())
        if (r.message.find(secret) != std::string::npos ||
            r.target.find(secret) != std::string::npos)
            return false;
    return true;
}

} // namespace hvn::test
