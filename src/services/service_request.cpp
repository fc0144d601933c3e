/*
 * Gives the server services their time limits and a prepared HTTP request, to which the caller
 * adds the method, the URL and the body limit.
 */
#include "services/service_request.hpp"

#include "shell/text.hpp"

namespace hvn {

ServiceTimings service_timings(const App& app) {
    // A registered set replaces the defaults as a whole.
    if (auto t = app.state<ServiceTimings>())
        return *t;
    return {};
}

bool build_has_server(const AppConfig& config) {
    return !trim(config.server_base).empty();
}

http::Request service_request(const AppConfig& config, std::chrono::milliseconds connect,
                              std::chrono::milliseconds total) {
    http::Request r;
    r.connect_timeout = connect;
    r.total_timeout = total;
    r.user_agent = "HVN-Configurator/" + config.version;
    r.extra_ca_file = config.extra_ca_file;
    return r;
}

} // namespace hvn
