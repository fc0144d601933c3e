/*
 * Creates, opens and deletes shared codes on the server. Each command first checks its arguments
 * and builds the complete HTTP request, so a refusal at that stage needs no network; the request
 * then moves into a piece of work, and only the sending waits on the blocking pool.
 * send_share_request turns transport failures and bad statuses into a ShareError, which as_answer
 * passes to the page as JSON. The helpers above them check codes and keys and read the server's
 * error answers.
 */
#include "services/shares.hpp"

#include <fmt/format.h>

#include "services/stats.hpp"
#include "shell/command.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/server.hpp"
#include "shell/text.hpp"

namespace hvn {

namespace {

// The first `count` characters of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
        // falls just before the first byte of the character after the last one wanted and can't
        // split one: with a count of 2, "aéb" is cut at its fourth byte and gives "aé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

} // namespace

bool is_code_of_form(std::string_view text, char prefix) {
    // The form is the prefix and two groups of four, as in S-xxxx-xxxx. The length test must come
    // first, because the fixed positions after it are read without further checks.
    if (text.size() != 11 || text[0] != prefix || text[1] != '-' || text[6] != '-')
        return false;
    for (std::size_t i : {2, 3, 4, 5, 7, 8, 9, 10})
        if (code_alphabet.find(text[i]) == std::string_view::npos)
            return false;
    return true;
}

bool is_share_code(std::string_view text) {
    return is_code_of_form(text, 'S');
}
bool is_support_code(std::string_view text) {
    return is_code_of_form(text, 'D');
}

// The key is sent as a header value, and this character set keeps out spaces, line breaks and
// anything beyond ASCII.
bool is_delete_key(std::string_view key) {
    if (key.size() < 16 || key.size() > 128)
        return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

json ShareError::to_json() const {
    json j = json::object();
    j["kind"] = kind;
    j["message"] = message;
    j["retryAfter"] = json_or_null(retry_after);
    return j;
}

ShareError share_error_failed(std::string message) {
    return ShareError{"failed", std::move(message), std::nullopt};
}

// A header with control characters or bytes outside printable ASCII counts as absent; tab is the
// one exception.
std::optional<std::string> retry_after_text(const http::Response& response) {
    auto value = response.header("Retry-After");
    if (!value)
        return std::nullopt;
    for (char ch : *value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return std::nullopt;
    }
    return value;
}

// Accepts whole seconds only, with blanks around them and one leading plus. The date form that
// HTTP also allows for this header gives none, and the caller then uses its default wait.
std::optional<std::uint64_t> parse_retry_after(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would otherwise wrap. With v at
        // 1844674407370955161, a digit of 5 still fits and gives exactly UINT64_MAX, while a digit
        // of 6 is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// Reads the text at error.message. Any other shape gives none, so callers need their own wording;
// a long text is cut to 200 characters.
std::optional<std::string> server_error_message(std::string_view body) {
    auto doc = read_json(body);
    if (!doc || !doc->is_object())
        return std::nullopt;
    auto error = doc->find("error");
    if (error == doc->end() || !error->is_object())
        return std::nullopt;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string())
        return std::nullopt;
    return first_chars(message->get<std::string>(), 200);
}

// The kind decides how the error is handled further on: delete_share relies on "notFound" standing
// for a 404. The server's own text is used for 4xx statuses; others, such as 500, get only the
// number.
ShareError share_error_for_status(long status, std::string_view body,
                                  const std::optional<std::string>& retry_after) {
    auto message = server_error_message(body);
    if (status == 404)
        return {"notFound", message.value_or("This code doesn't exist or has expired"),
                std::nullopt};
    if (status == 429) {
        std::optional<std::uint64_t> seconds;
        if (retry_after)
            seconds = parse_retry_after(*retry_after);
        // Of the errors built here this one alone carries a wait: "30" gives 30 seconds, and a
        // missing or unreadable header gives the default.
        return {"rateLimited", message.value_or("Too many requests"),
                seconds.value_or(default_share_retry_after)};
    }
    const std::string answered = fmt::format("the server answered {}", status);
    if (status >= 400 && status <= 499)
        return {"refused", message.value_or(answered), std::nullopt};
    return share_error_failed(answered);
}

bool share_server_usable(const AppConfig& config, const std::optional<std::string>& url) {
    return build_has_server(config) && url && url->size() >= 8 && url->rfind("https://", 0) == 0 &&
           is_allowed_url(*url);
}

Result<std::string, ShareError> share_server_base(const App& app) {
    auto url = server_base_url(app);
    if (!share_server_usable(app.config(), url))
        return err(share_error_failed("this app has no HVN server for shared codes"));
    return *url;
}

Result<std::string, ShareError> send_share_request(const http::Request& request) {
    auto r = http::perform(request);
    if (!r) {
        switch (r.error().kind) {
        case http::ErrorKind::timeout:
            return err(share_error_failed("no answer within 15 s"));
        case http::ErrorKind::too_large:
            return err(share_error_failed("the answer is too large"));
        case http::ErrorKind::broke_off:
            return err(share_error_failed("the answer broke off"));
        case http::ErrorKind::setup:
            return err(share_error_failed(r.error().message));
        default:
            return err(share_error_failed("no connection to the server"));
        }
    }
    // Any status outside 200 to 299 is an error, redirects included.
    if (r->status >= 200 && r->status <= 299)
        return std::move(r->body);
    return err(share_error_for_status(r->status, r->body, retry_after_text(*r)));
}

Result<json, ShareError> parse_share_answer(std::string_view body) {
    auto doc = read_json(body);
    if (!doc)
        return err(share_error_failed("the answer isn't JSON"));
    return sorted_keys(*doc);
}

// An absent pedal or install id is left out of the body instead of being sent as null.
std::string share_request_body(const std::string& kind, const std::optional<std::string>& pedal,
                               const std::string& name, const json& content,
                               const std::string& app_version,
                               const std::optional<std::string>& install_id) {
    json j = json::object();
    j["kind"] = kind;
    j["name"] = name;
    j["content"] = content;
    j["appVersion"] = app_version;
    if (pedal)
        j["pedal"] = *pedal;
    if (install_id)
        j["installId"] = *install_id;
    return canonical_dump(j);
}

namespace {

using ShareAnswer = Result<json, ShareError>;

// All share requests start here, so the time limits and the cap on the answer's size apply to each
// of them.
http::Request share_request(const App& app, const char* method, std::string url) {
    const auto timings = service_timings(app);
    http::Request r = service_request(app.config(), timings.connect, timings.share_request);
    r.method = method;
    r.url = std::move(url);
    r.max_body_bytes = share_answer_limit;
    return r;
}

Answer as_answer(ShareAnswer a) {
    if (!a)
        return err(a.error().to_json());
    return std::move(*a);
}

using ShareRequest = Result<http::Request, ShareError>;

// The checks of each share command answer before anything waits, in their order; the request
// alone waits on the blocking pool.
ShareRequest create_share_request(App& app, const std::string& kind,
                                  const std::optional<std::string>& pedal, const std::string& name,
                                  const json& content) {
    // Checked before the server, so an unknown kind is reported as such even when no server is
    // set.
    if (kind != "profile" && kind != "mechanical-setup")
        return err(share_error_failed("unknown kind"));
    auto base = share_server_base(app);
    if (!base)
        return err(std::move(base).error());
    std::optional<std::string> install_id;
    // The id goes along only when the statistics state exists and consented_install_id gives one;
    // otherwise the share is created without it.
    if (auto stats = app.state<StatsState>())
        install_id = consented_install_id(*stats);
    http::Request request = share_request(app, "POST", *base + "/shares");
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = share_request_body(kind, pedal, name, content, app.config().version, install_id);
    return request;
}

// The log lines are given the kind and the error, not the name or content being shared.
ShareAnswer create_share(const http::Request& request, const std::string& kind) {
    auto sent = send_share_request(request);
    if (!sent) {
        HVN_LOG_WARN(shares_log_target, "Sharing a {}: {} ({})", kind, sent.error().message,
                     sent.error().kind);
        return err(std::move(sent).error());
    }
    HVN_LOG_INFO(shares_log_target, "Shared a {} as a code", kind);
    return parse_share_answer(*sent);
}

ShareRequest open_share_request(App& app, const std::string& code) {
    // The code is joined to the URL path without escaping, so its form has to be checked first. A
    // malformed code gets the same kind as one the server doesn't know.
    if (!is_share_code(code))
        return err(ShareError{"notFound", "That isn't a share code.", std::nullopt});
    auto base = share_server_base(app);
    if (!base)
        return err(std::move(base).error());
    return share_request(app, "GET", *base + "/shares/" + code);
}

ShareAnswer open_share(const http::Request& request) {
    auto sent = send_share_request(request);
    if (!sent)
        return err(std::move(sent).error());
    return parse_share_answer(*sent);
}

ShareRequest delete_share_request(App& app, const std::string& code, const std::string& key) {
    // The code goes into the path and the key into a header, so both are checked before the
    // request is built.
    if (!is_share_code(code) || !is_delete_key(key))
        return err(share_error_failed("not a code this app made"));
    auto base = share_server_base(app);
    if (!base)
        return err(std::move(base).error());
    http::Request request = share_request(app, "DELETE", *base + "/shares/" + code);
    request.headers.push_back({"X-Delete-Key", key});
    return request;
}

ShareAnswer delete_share(const http::Request& request) {
    auto sent = send_share_request(request);
    // Gone already counts as deleted.
    if (!sent && sent.error().kind != "notFound")
        return err(std::move(sent).error());
    // The body of a successful answer is not read; the page gets null whether the share was
    // deleted now or was already gone.
    return json(nullptr);
}

struct ShareCreateArgs {
    std::string kind;
    std::optional<std::string> pedal;
    std::string name;
    json content;
    // Pairs each JSON argument name with its member. read_args and arg_specs are both used with
    // this type, so a new argument belongs here as well as in the struct.
    static constexpr auto fields() {
        return std::tuple{arg_field("kind", &ShareCreateArgs::kind),
                          arg_field("pedal", &ShareCreateArgs::pedal),
                          arg_field("name", &ShareCreateArgs::name),
                          arg_field("content", &ShareCreateArgs::content)};
    }
};

struct ShareCodeArgs {
    std::string code;
    static constexpr auto fields() { return std::tuple{arg_field("code", &ShareCodeArgs::code)}; }
};

struct ShareDeleteArgs {
    std::string code;
    std::string delete_key;
    static constexpr auto fields() {
        return std::tuple{arg_field("code", &ShareDeleteArgs::code),
                          arg_field("deleteKey", &ShareDeleteArgs::delete_key)};
    }
};

// Argument failures are the bridge's plain texts, read on the task before anything waits; so are
// the share errors of the checks that follow them.
Result<Work, json> share_create(App& app, const Call& call) {
    auto args = read_args<ShareCreateArgs>(call);
    if (!args)
        return err(json(args.error()));
    auto request = create_share_request(app, args->kind, args->pedal, args->name, args->content);
    if (!request)
        return err(request.error().to_json());
    // The work owns the request and the kind, so it needs neither the app nor the call once this
    // function has returned.
    return Work([request = std::move(*request), kind = std::move(args->kind)] {
        return as_answer(create_share(request, kind));
    });
}

Result<Work, json> share_open(App& app, const Call& call) {
    auto args = read_args<ShareCodeArgs>(call);
    if (!args)
        return err(json(args.error()));
    auto request = open_share_request(app, args->code);
    if (!request)
        return err(request.error().to_json());
    return Work([request = std::move(*request)] { return as_answer(open_share(request)); });
}

Result<Work, json> share_delete(App& app, const Call& call) {
    auto args = read_args<ShareDeleteArgs>(call);
    if (!args)
        return err(json(args.error()));
    auto request = delete_share_request(app, args->code, args->delete_key);
    if (!request)
        return err(request.error().to_json());
    return Work([request = std::move(*request)] { return as_answer(delete_share(request)); });
}

// Applies the same test as share_server_base, so while the settings stay the same, true here means
// that the other commands get past their server check. It doesn't contact the server.
Answer shares_available(App& app, const Call&) {
    return json(share_server_usable(app.config(), server_base_url(app)));
}

} // namespace

// The availability check only reads settings and runs in the main form; the three commands that
// send requests are tasks whose work goes to the blocking pool.
void register_shares_commands(CommandTable& table) {
    table.add({"shares_available", Form::main, answering(shares_available)});
    table.add({"share_create", Form::task, answering_blocking(share_create),
               arg_specs<ShareCreateArgs>()});
    table.add(
        {"share_open", Form::task, answering_blocking(share_open), arg_specs<ShareCodeArgs>()});
    table.add({"share_delete", Form::task, answering_blocking(share_delete),
               arg_specs<ShareDeleteArgs>()});
}

} // namespace hvn
