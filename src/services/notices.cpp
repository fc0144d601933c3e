/*
 * Fetches the list of notices from the configurator server for the page. fetch_notices checks on
 * the task that the server state exists, then returns the download as work for the blocking pool.
 * Download failures are logged with their URL and become the command's error.
 */
#include "services/notices.hpp"

#include <fmt/format.h>

#include "services/service_request.hpp"
#include "shell/command.hpp"
#include "shell/download_client.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/server.hpp"

namespace hvn {

Result<json> download_notices(const App& app) {
    auto base = server_base_url(app);
    // No stored server is not an error: the page gets an empty list and no request is made.
    if (!base)
        return json::array();
    const std::string url = *base + "/notices";
    auto failed = [&url](std::string text) -> Result<json> {
        HVN_LOG_WARN(notices_log_target, "Notices from {}: {}", url, text);
        return err(std::move(text));
    };
    auto bytes = download_bytes(app.config(), url, service_timings(app).notices_request,
                                notices_answer_limit);
    if (!bytes)
        return failed(std::move(bytes).error());
    auto doc = read_json(*bytes);
    if (!doc)
        return failed(fmt::format("the answer isn't JSON: {}", doc.error()));
    // Only the list itself is checked; its items pass on unexamined.
    if (!doc->is_object() || !doc->contains("notices") || !(*doc)["notices"].is_array())
        return failed("the answer has no \"notices\" list");
    return sorted_keys((*doc)["notices"]);
}

namespace {

Result<Work, json> fetch_notices(App& app, const Call& call) {
    if (!app.state<ServerState>())
        return err(missing_state("server", call.cmd));
    // Holds `app` by reference, so it must outlive the queued work.
    return Work([&app]() -> Answer {
        auto list = download_notices(app);
        if (!list)
            return err(json(std::move(list).error()));
        return std::move(*list);
    });
}

} // namespace

void register_notices_commands(CommandTable& table) {
    table.add({"fetch_notices", Form::task, answering_blocking(fetch_notices)});
}

} // namespace hvn
