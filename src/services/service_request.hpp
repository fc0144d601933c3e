#pragma once
// What every server service shares: the time limits and waits of their requests, whether the
// build has a server at all, and the request of their own clients.
#include <chrono>

#include "shell/app_context.hpp"
#include "shell/http.hpp"

namespace hvn {

// Time limits and waits of the server services. Production uses the defaults; a test registers
// its own as a managed state before start-up to keep its waits short.
struct ServiceTimings {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds stats_request{15'000};
    std::chrono::milliseconds share_request{15'000};
    std::chrono::milliseconds support_request{60'000};
    std::chrono::milliseconds notices_request{10'000};
    std::chrono::milliseconds stats_first_sync{2'000};
    std::chrono::milliseconds stats_interval{3'600'000};
    std::chrono::milliseconds stats_after_flash{60'000};
};
ServiceTimings service_timings(const App& app);

// True when the build-time server base is not blank.
bool build_has_server(const AppConfig& config);

// A request of the server services' own clients: the user agent, the connect limit, the given
// total limit, the trusted extra authority; these clients never follow redirects.
http::Request service_request(const AppConfig& config, std::chrono::milliseconds connect,
                              std::chrono::milliseconds total);

} // namespace hvn
