/*
 * Sends diagnostics to the server, deletes an upload again, and reads the end of the newest log
 * for the page. The two network commands work in two steps: the handler checks all input and
 * builds a complete request, then a Work object sends it later without touching the app. A refusal
 * therefore comes back before anything is sent. An HTTP error status is not a failure here but an
 * answer passed on to the page, and only a request that brought no usable answer becomes an error.
 */
#include "services/support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "services/shares.hpp"
#include "services/stats.hpp"
#include "shell/command.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/server.hpp"
#include "shell/text.hpp"

namespace hvn {

namespace {

// Empty text counts as blank too.
bool blank(std::string_view s) {
    for (char c : s)
        if (!is_space(c))
            return false;
    return true;
}

// Header values cannot carry control characters: they would end the header line.
bool header_safe(std::string_view value) {
    for (char ch : value) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below; with
        // the cast they pass, as does a tab.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

json SupportAnswer::to_json() const {
    json j = json::object();
    j["status"] = status;
    j["body"] = body;
    j["retryAfter"] = json_or_null(retry_after);
    return j;
}

// Gives the first reason that applies: a build without a server, no known address, or an address
// that isn't allowed. Upload and deletion both start from here, so neither can skip the address
// check.
Result<std::string> support_server_base(const App& app) {
    if (!build_has_server(app.config()))
        return err("This build doesn't send diagnostics");
    auto url = server_base_url(app);
    if (!url)
        return err("no HVN server is configured");
    if (!is_allowed_url(*url))
        return err(fmt::format("not sending to {} (HTTPS only)", *url));
    return *url;
}

// Any status the server sends, 404 or 500 included, gives a SupportAnswer. Errors are left for
// transport failures, worded for the user.
Result<SupportAnswer> send_support_request(const http::Request& request) {
    auto r = http::perform(request);
    if (!r) {
        switch (r.error().kind) {
        case http::ErrorKind::timeout:
            // This text is fixed, while the limit itself comes from the service timings; a change
            // there needs a change here.
            return err("no answer within 60 s");
        case http::ErrorKind::connect:
            // A connection that was made and ended without an answer is told as the client
            // saw it: the server may have the upload, so "no connection" would mislead.
            if (r.error().connection_failed)
                return err("no connection to the HVN server");
            return err(r.error().message);
        case http::ErrorKind::too_large:
            return err("the answer is too large");
        case http::ErrorKind::broke_off:
            return err("the answer broke off");
        default:
            return err(r.error().message);
        }
    }
    SupportAnswer a;
    a.status = static_cast<std::uint16_t>(r->status);
    // The body goes into JSON for the page, which must be valid UTF-8, so bad bytes are replaced.
    a.body = utf8_lossy(r->body);
    if (auto text = retry_after_text(*r))
        a.retry_after = parse_retry_after(*text);
    return a;
}

// Turns the page's text into the body to post: parsed, given the right install id and written out
// again in canonical form.
Result<std::string> diagnostics_body(const std::string& body,
                                     const std::optional<std::string>& install_id) {
    const std::string too_long =
        fmt::format("the diagnostics are over {} bytes", max_diagnostics_bytes);
    // Tested before parsing, so an oversized text costs no parsing work.
    if (body.size() > max_diagnostics_bytes)
        return err(too_long);
    auto doc = read_json(body);
    if (!doc)
        return err(fmt::format("the diagnostics aren't valid JSON: {}", doc.error()));
    if (!doc->is_object())
        return err("the diagnostics aren't a JSON object");
    // Only a computer whose statistics consent is on ever names its install id.
    doc->erase("installId");
    // An installId from the page has just been erased, so the body carries the id passed in or
    // none.
    if (install_id)
        (*doc)["installId"] = *install_id;
    std::string text = canonical_dump(*doc);
    // Tested again because the added id and the rewritten form can make the text longer than the
    // input that passed above.
    if (text.size() > max_diagnostics_bytes)
        return err(too_long);
    return text;
}

json SystemLogText::to_json() const {
    json j = json::object();
    j["text"] = text;
    j["shortened"] = shortened;
    j["home"] = json_or_null(home);
    j["user"] = json_or_null(user);
    j["os"] = os;
    j["osVersion"] = os_version;
    return j;
}

// Picks the regular file ending in ".log" with the latest write time. A folder that can't be
// opened and one without logs both give none. The ending is compared exactly, so ".LOG" doesn't
// count.
std::optional<std::filesystem::path> newest_log_file(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    std::optional<std::filesystem::path> best;
    std::filesystem::file_time_type best_time{};
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const auto& path = it->path();
        if (path.extension() != ".log")
            continue;
        // Each entry has its own error code: a log that disappears during the search is skipped
        // and doesn't end the loop.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec)
            continue;
        const auto time = it->last_write_time(entry_ec);
        if (entry_ec)
            continue;
        // The first file must be let in by !best, because the starting time is the clock's epoch,
        // which may lie after real file times. With equal times the file listed later wins.
        if (!best || time >= best_time) {
            best = path;
            best_time = time;
        }
    }
    return best;
}

// Returns the text and whether its start was cut off. Every way out after the open closes the
// descriptor by hand, so a new early return must do the same.
Result<std::pair<std::string, bool>> read_log_tail(const std::filesystem::path& file) {
    auto failed = [&](int e) {
        return err(fmt::format("Couldn't read {}: {}", file.string(), std::strerror(e)));
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved first, because close may overwrite it.
        const int e = errno;
        ::close(fd);
        return failed(e);
    }
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const bool shortened = length > log_tail_bytes;
    // Starts the read at the last log_tail_bytes bytes: with a limit of 100 and a length of 250 it
    // begins at 150.
    if (shortened && ::lseek(fd, static_cast<off_t>(length - log_tail_bytes), SEEK_SET) < 0) {
        const int e = errno;
        ::close(fd);
        return failed(e);
    }
    // The logger may still be appending; never more than the limit is read.
    std::string bytes(log_tail_bytes, '\0');
    std::size_t got = 0;
    // One read may bring fewer bytes than asked, so it goes on until the buffer is full or the
    // file ends. A read interrupted by a signal is repeated.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return failed(e);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The buffer was made at full size; without this cut a short log would end in zero bytes.
    bytes.resize(got);
    std::string text = utf8_lossy(bytes);
    // The cut can fall inside a line or a character, so everything up to the first newline goes:
    // "lf line\nnext\n" becomes "next\n". If the tail has no newline, no text is left.
    if (shortened) {
        const auto newline = text.find('\n');
        text = newline == std::string::npos ? std::string() : text.substr(newline + 1);
    }
    return std::make_pair(std::move(text), shortened);
}

// The order of the names is their priority. A variable that is unset, blank or not valid UTF-8 is
// passed over for the next one.
std::optional<std::string> first_env_value(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value == nullptr)
            continue;
        const std::string_view v(value);
        // utf8_lossy changes only invalid text, so a difference shows that the value isn't UTF-8.
        if (utf8_lossy(v) != v || blank(v))
            continue;
        return std::string(v);
    }
    return std::nullopt;
}

Result<SystemLogText> read_system_log(const App& app) {
    auto folder = app.paths().app_log_dir();
    if (!folder)
        return err(fmt::format("No log folder: {}", folder.error()));
    SystemLogText out;
    // Having no log file is not an error: the text stays empty and the other fields are still
    // filled. A file that is found but can't be read fails the whole call.
    if (auto file = newest_log_file(*folder)) {
        auto tail = read_log_tail(*file);
        if (!tail)
            return err(std::move(tail).error());
        out.text = std::move(tail->first);
        out.shortened = tail->second;
    }
    if (auto home = app.paths().home_dir())
        out.home = utf8_lossy(home->string());
    else
        out.home = first_env_value({"USERPROFILE", "HOME"});
    out.user = first_env_value({"USERNAME", "USER", "LOGNAME"});
    out.os = app.config().os;
    out.os_version = os_version();
    return out;
}

namespace {

http::Request support_request(const App& app, const char* method, std::string url) {
    const auto timings = service_timings(app);
    http::Request r = service_request(app.config(), timings.connect, timings.support_request);
    r.method = method;
    r.url = std::move(url);
    r.max_body_bytes = support_answer_limit;
    return r;
}

// The checks of an upload, in their order, before anything waits: the server base, the install id
// a consenting computer names, then the body's own (its size, its JSON, the size once completed).
// Answers the request to post.
Result<http::Request> upload_request(App& app, StatsState& stats, const std::string& body) {
    auto base = support_server_base(app);
    if (!base)
        return err(std::move(base).error());
    // Without consent there is no id to pass, and diagnostics_body then sends none.
    auto text = diagnostics_body(body, consented_install_id(stats));
    if (!text)
        return err(std::move(text).error());
    http::Request request = support_request(app, "POST", *base + "/support/uploads");
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(*text);
    return request;
}

// Logs the outcome and hands the answer on unchanged. Only 201 is logged as sent; another status
// is a warning in the log but still reaches the page with its body.
Result<SupportAnswer> send_diagnostics(const http::Request& request) {
    auto answer = send_support_request(request);
    if (!answer)
        HVN_LOG_WARN(support_log_target, "Diagnostics not sent: {}", answer.error());
    else if (answer->status == 201)
        HVN_LOG_INFO(support_log_target, "Diagnostics sent");
    else
        HVN_LOG_WARN(support_log_target, "Diagnostics not sent: the server answered {}",
                     answer->status);
    return answer;
}

// The code, the server base and the key's fitness for a header, before anything waits.
Result<http::Request> support_delete_request(App& app, const std::string& code,
                                             const std::string& key) {
    // The code is put into the URL path unescaped below, so this check has to come before the
    // request is built.
    if (!is_support_code(code))
        return err(fmt::format("{} isn't a support code", code));
    auto base = support_server_base(app);
    if (!base)
        return err(std::move(base).error());
    // The message leaves out the key, while a wrong code above is quoted.
    if (!header_safe(key))
        return err("the delete key can't be sent in a request header");
    http::Request request = support_request(app, "DELETE", *base + "/support/uploads/" + code);
    request.headers.push_back({"X-HVN-Delete-Key", key});
    return request;
}

// A refusal by the server is still a successful command, so the page has to look at "status" in
// the answer.
Answer as_answer(Result<SupportAnswer> a) {
    if (!a)
        return err(json(std::move(a).error()));
    return a->to_json();
}

Answer support_status(App& app, const Call&) {
    json j = json::object();
    j["available"] = build_has_server(app.config());
    return j;
}

Answer support_system_log(App& app, const Call&) {
    auto log = read_system_log(app);
    if (!log)
        return err(json(std::move(log).error()));
    return log->to_json();
}

struct SupportSendArgs {
    std::string body;
    static constexpr auto fields() { return std::tuple{arg_field("body", &SupportSendArgs::body)}; }
};

// The page sends the key as "deleteKey"; the names given in fields() are the ones that count, not
// those of the members.
struct SupportDeleteArgs {
    std::string code;
    std::string delete_key;
    static constexpr auto fields() {
        return std::tuple{arg_field("code", &SupportDeleteArgs::code),
                          arg_field("deleteKey", &SupportDeleteArgs::delete_key)};
    }
};

// Every refusal answers on the task; only the request waits on the blocking pool.
Result<Work, json> support_send(App& app, const Call& call) {
    auto args = read_args<SupportSendArgs>(call);
    if (!args)
        return err(json(args.error()));
    auto stats = app.state<StatsState>();
    if (!stats)
        return err(missing_state("statsState", call.cmd));
    auto request = upload_request(app, *stats, args->body);
    if (!request)
        return err(json(std::move(request).error()));
    // The request is moved into the Work, which runs after this handler has returned and `args` is
    // gone. It must not capture a reference to either `args` or `call`.
    return Work([request = std::move(*request)] { return as_answer(send_diagnostics(request)); });
}

// Needs no statistics state, as no install id is sent. Unlike an upload, the outcome isn't logged
// and goes only to the page.
Result<Work, json> support_delete(App& app, const Call& call) {
    auto args = read_args<SupportDeleteArgs>(call);
    if (!args)
        return err(json(args.error()));
    auto request = support_delete_request(app, args->code, args->delete_key);
    if (!request)
        return err(json(std::move(request).error()));
    return Work(
        [request = std::move(*request)] { return as_answer(send_support_request(request)); });
}

} // namespace

// The two commands that send return a Work and so use answering_blocking with Form::task. The
// other two answer directly; support_system_log reads its file within the handler, which the tail
// limit keeps short.
void register_support_commands(CommandTable& table) {
    table.add({"support_status", Form::main, answering(support_status)});
    table.add({"support_system_log", Form::main, answering(support_system_log)});
    table.add({"support_send", Form::task, answering_blocking(support_send),
               arg_specs<SupportSendArgs>()});
    table.add({"support_delete", Form::task, answering_blocking(support_delete),
               arg_specs<SupportDeleteArgs>()});
}

} // namespace hvn
