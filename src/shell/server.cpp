/*
 * Builds a record from the configured server base, keeps it behind one mutex in the application's
 * state, and answers the server_info command from it. The record goes from make_server_info
 * through store_server_info into ServerState, where server_base_url and the command read it. Apart
 * from that, is_allowed_url decides which addresses may be requested, and redirect_policy applies
 * it to a redirect's target under a limit on hops.
 */
#include "server.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "blocking.hpp"
#include "command.hpp"
#include "text.hpp"
#include "url.hpp"

namespace hvn {

namespace {
std::string debug_opt(const std::optional<std::string>& v) {
    return v ? fmt::format("Some({})", debug_quoted(*v)) : "None";
}
} // namespace

json ServerInfo::to_json() const {
    json j = json::object();
    j["url"] = json_or_null(url);
    j["kind"] = kind;
    j["problem"] = json_or_null(problem);
    return j;
}

std::string ServerInfo::debug() const {
    return fmt::format("ServerInfo {{ url: {}, kind: {}, problem: {} }}", debug_opt(url),
                       debug_quoted(kind), debug_opt(problem));
}

ServerInfo make_server_info(const std::string& base) {
    const auto first = base.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return ServerInfo{std::nullopt, "none", std::string(no_server_problem)};
    const auto last = base.find_last_not_of(" \t\r\n\f\v");
    std::string url = base.substr(first, last - first + 1);
    // The emptiness test keeps back() off an empty string when the base is slashes alone;
    // "host/app//" ends as "host/app".
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return ServerInfo{url, "remote", std::nullopt};
}

std::optional<std::string> server_base_url(const App& app) {
    auto state = app.state<ServerState>();
    if (!state)
        return std::nullopt;
    std::lock_guard lock(state->mutex);
    if (!state->info)
        return std::nullopt;
    // A record stored without a URL gives nullopt too, so a caller can't tell a blank base from
    // one not yet stored.
    return state->info->url;
}

void store_server_info(App& app, ServerInfo info) {
    auto state = app.state<ServerState>();
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    state->info = std::move(info);
}

bool is_allowed_url(const std::string& text) {
    auto parsed = url::parse(text);
    if (!parsed)
        return false;
    // Credentials are refused before the scheme is looked at, so https doesn't pass with them
    // either.
    if (!parsed->username.empty() || !parsed->password.empty())
        return false;
    if (parsed->scheme == "https")
        return true;
    if (parsed->scheme == "http") {
        // Plain http is for the loopback names only, compared whole: a host that merely begins
        // with localhost is refused. The port isn't looked at.
        const std::string host = parsed->host.value_or("");
        return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
    }
    return false;
}

RedirectDecision redirect_policy(const std::string& target,
                                 const std::vector<std::string>& visited) {
    // The first URL counts in the list: with four entries three redirects were followed and a
    // fourth may go, with five the limit of four is reached.
    if (visited.size() > 4)
        return RedirectDecision::stop;
    return is_allowed_url(target) ? RedirectDecision::follow : RedirectDecision::stop;
}

namespace {

// Start-up stores the server information at once; a call that comes before looks again every
// 50 ms, for 22 s.
constexpr std::chrono::milliseconds server_info_look_interval{50};
constexpr std::chrono::seconds server_info_wait{22};

// A series of looks: between them the call holds no thread, however many wait.
void server_info(App& app, Call& call) {
    auto state = app.state<ServerState>();
    if (!state) {
        call.reply.fail(missing_state("state", call.cmd));
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + server_info_wait;
    json still_starting =
        ServerInfo{std::nullopt, "none", std::string(server_starting_problem)}.to_json();
    answer_from_looks(
        app.runtime(), std::make_shared<Call>(std::move(call)), server_info_look_interval,
        [state, deadline, still_starting = std::move(still_starting)]() -> std::optional<Answer> {
            std::lock_guard lock(state->mutex);
            // Looked at before the deadline, so a record that arrives by the last look still wins
            // over the still-starting answer.
            if (state->info)
                return Answer(state->info->to_json());
            if (std::chrono::steady_clock::now() >= deadline)
                return Answer(still_starting);
            return std::nullopt;
        });
}

} // namespace

void register_server_commands(CommandTable& table) {
    table.add({"server_info", Form::task, server_info});
}

} // namespace hvn
