#include "server.hpp"

#include <fmt/format.h>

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
    if (!parsed->username.empty() || !parsed->password.empty())
        return false;
    if (parsed->scheme == "https")
        return true;
    if (parsed->scheme == "http") {
        const std::string host = parsed->host.value_or("");
        return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
    }
    return false;
}

RedirectDecision redirect_policy(const std::string& target,
                                 const std::vector<std::string>& visited) {
    if (visited.size() > 4)
        return RedirectDecision::stop;
    return is_allowed_url(target) ? RedirectDecision::follow : RedirectDecision::stop;
}

void register_server_commands(CommandTable& table) {
    table.add(
        {"server_info", Form::task,
         answering_blocking([](App& app, const Call& call) -> Result<Work, json> {
             auto state = app.state<ServerState>();
             if (!state)
                 return err(missing_state("state", call.cmd));
             return Work([&app, state]() -> Answer {
                 // Until start-up stored the information, wait in steps of 50 ms, for 22 s.
                 const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(22);
                 for (;;) {
                     {
                         std::lock_guard lock(state->mutex);
                         if (state->info)
                             return state->info->to_json();
                     }
                     if (std::chrono::steady_clock::now() >= deadline)
                         break;
                     if (!app.runtime().shutdown_token().sleep_for(std::chrono::milliseconds(50)))
                         break;
                 }
                 return ServerInfo{std::nullopt, "none",
                                   std::string("The built-in server is still starting")}
                     .to_json();
             });
         })});
}

} // namespace hvn
