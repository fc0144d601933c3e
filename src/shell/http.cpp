/*
 * Performs one blocking HTTP request through a libcurl that is loaded at run time. perform() sets
 * up a handle, and during the transfer libcurl hands header lines to on_header and body chunks to
 * on_body, which fill a shared Transfer. Both end a transfer early by returning 0 and leave a flag
 * there, from which perform() tells a deliberate stop from a real failure. Redirects are not
 * followed, and a status outside 2xx is still a successful Response.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <type_traits>

#include "log.hpp"

namespace hvn::http {

namespace {

constexpr const char* log_target = "hvn_shell::http::client";

// The transport gives no description of a connection that closed inside the answer's head.
constexpr std::string_view head_cut_off_text = "the answer ended inside its head";

// libcurl, with the TLS, LDAP, SSH and RTMP libraries it brings, is loaded for the first request
// instead of with the program: linked in, loading them took about 25 ms of every start, before
// the window could show anything, and most starts make no request for seconds, or none at all.
struct Curl {
    // The signatures must match libcurl's own, since the symbols are cast to them unchecked.
    // easy_setopt and easy_getinfo stay variadic because libcurl defines them so, which means the
    // caller must pass exactly the type an option expects, such as 1L and not 1.
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// The same soname the program would link.
constexpr const char* curl_library = "libcurl.so.4";

// Any failure becomes an error text, and a Curl is returned only with every pointer found and the
// library set up. The library stays open from then on, because the pointers lead into it.
Result<Curl> load_curl() {
    // RTLD_NOW makes an unresolved dependency fail here instead of in the middle of a request;
    // RTLD_LOCAL keeps the library's symbols out of the lookups of others.
    void* library = dlopen(curl_library, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return err(std::string("the HTTP library could not be loaded: ") + dlerror());
    Curl c{};
    std::string missing;
    // Takes the pointer's type from the field it fills and remembers only the first name that was
    // not found, so one check after the last lookup covers them all.
    auto find = [&](auto& function, const char* name) {
        void* symbol = dlsym(library, name);
        if (!symbol && missing.empty())
            missing = name;
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
    find(c.global_init, "curl_global_init");
    find(c.easy_init, "curl_easy_init");
    find(c.easy_setopt, "curl_easy_setopt");
    find(c.easy_perform, "curl_easy_perform");
    find(c.easy_getinfo, "curl_easy_getinfo");
    find(c.easy_cleanup, "curl_easy_cleanup");
    find(c.easy_strerror, "curl_easy_strerror");
    find(c.slist_append, "curl_slist_append");
    find(c.slist_free_all, "curl_slist_free_all");
    // Must come before global_init, which would otherwise be called through a pointer that may be
    // null.
    if (!missing.empty())
        return err(fmt::format("the HTTP library {} has no {}", curl_library, missing));
    if (const CURLcode code = c.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return err(std::string("the HTTP library could not be set up: ") + c.easy_strerror(code));
    return c;
}

// Loaded and set up once, by the first request; every later one shares it.
const Result<Curl>& curl() {
    // C++ runs this initialiser once even when several threads make the first request together;
    // the others wait for it. A failure is kept as well, so later requests get the same error
    // without another attempt.
    static const Result<Curl> loaded = load_curl();
    return loaded;
}

bool iequals(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from `b` as `a`
    // has. The casts are needed since tolower is undefined for negative values, which a plain char
    // above 127 can have.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Line ends are removed only at the back, where a header line carries its CR LF. The result points
// into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What the two callbacks and perform() share for one request. `head_done` means a final head has
// arrived, the next three flags name the reason a callback stopped the transfer, and a
// `content_length` of -1 means the length is not known.
struct Transfer {
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    const Request* request = nullptr;
    Response response;
    bool head_done = false;
    bool stopped_at_head = false;
    bool too_large = false;
    bool aborted = false;
    curl_off_t content_length = -1;
};

// libcurl calls this once for each complete header line, with no terminating zero. Returning
// anything other than `n` makes it end the transfer with CURLE_WRITE_ERROR.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new head (after 1xx answers): start its header list afresh.
        t->response.headers.clear();
        return n;
    }
    // A blank line ends a head. A 1xx head is only interim, so for it nothing is recorded and the
    // next status line clears its headers.
    if (trim(line).empty()) {
        long status = 0;
        t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 || status == 0) {
            t->response.status = status;
            t->head_done = true;
            t->api->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &t->content_length);
            // With read_non_2xx_body off, a 404 ends here with its status and headers kept and its
            // body never read, whereas a 204 goes on normally.
            if (!t->request->read_non_2xx_body && (status < 200 || status > 299)) {
                t->stopped_at_head = true;
                return 0; // ends the transfer; the head is the answer
            }
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->response.headers.push_back(
            {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return n;
}

// Collects the body chunk by chunk. As in on_header, a return value short of `n` ends the
// transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // For an empty chunk 0 is also the full count, so this does not stop the transfer.
    if (n == 0)
        return 0;
    // The limit is tested before the chunk is kept, so never more than the limit is held.
    if (t->response.body.size() + n > t->request->max_body_bytes) {
        // With a limit of 10 and 8 bytes held, a chunk of 3 ends the transfer, while a chunk of 2
        // fills the limit exactly and is kept. The part already held is freed at once, as
        // perform() returns only an error.
        t->too_large = true;
        t->response.body.clear();
        t->response.body.shrink_to_fit();
        return 0;
    }
    t->response.body.append(data, n);
    if (t->request->on_progress) {
        // A total of 0 tells the progress callback that the length is unknown.
        const std::uint64_t total =
            t->content_length > 0 ? static_cast<std::uint64_t>(t->content_length) : 0;
        // Called after the chunk was added, so the first number includes it. A false answer ends
        // the transfer.
        if (!t->request->on_progress(t->response.body.size(), total)) {
            t->aborted = true;
            return 0;
        }
    }
    return n;
}

// Owns the easy handle and the header list, so that every early return in perform() releases both.
// Copying is off because two owners would free them twice. libcurl does not copy the list, which
// therefore has to live until the transfer is over.
struct CurlHandle {
    explicit CurlHandle(const Curl& curl) : api(curl), h(curl.easy_init()) {}
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    ~CurlHandle() {
        if (headers)
            api.slist_free_all(headers);
        if (h)
            api.easy_cleanup(h);
    }
    const Curl& api;
    // May be null when libcurl could not create a handle; perform() checks it before use.
    CURL* h;
    curl_slist* headers = nullptr;
};

// Prefers the detailed text libcurl wrote to the buffer, without its line end, and falls back to
// the general text for the code when the buffer is empty.
std::string describe(const Curl& api, CURLcode code, const char* errbuf) {
    if (errbuf[0] != '\0') {
        std::string s(errbuf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }
    return api.easy_strerror(code);
}

// The codes of a connection that could not be made: finding the host or proxy, the TCP
// connection, and the TLS handshake with its certificate checks.
bool is_connection_failure(CURLcode code) {
    // Timeouts and failures while sending or receiving give false, since those can also happen on
    // a connection that was made. perform() may thus report ErrorKind::connect with this flag
    // false.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_PROXY:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    // Names are compared without regard to case, and the first of several equal names wins. A
    // header present with an empty value gives an empty string, not none.
    for (const auto& h : headers)
        if (iequals(h.name, name))
            return h.value;
    return std::nullopt;
}

Result<Response, Error> perform(const Request& request) {
    // Loads the library on the first request of the process, so that one also bears the loading
    // time.
    const Result<Curl>& loaded = curl();
    if (!loaded)
        return err(Error{ErrorKind::setup, loaded.error()});
    const Curl& api = *loaded;
    CurlHandle c(api);
    if (!c.h)
        return err(Error{ErrorKind::setup, "the HTTP library could not create a handle"});

    // libcurl receives plain pointers to this object and to the error buffer, so both have to stay
    // in place until easy_perform returns.
    Transfer t;
    t.api = &api;
    t.curl = c.h;
    t.request = &request;
    // Starts empty so that describe() can tell whether libcurl wrote a text.
    char errbuf[CURL_ERROR_SIZE] = {0};

    bool setup_ok = true;
    // One refused option is enough to fail the request, though the remaining ones are still set.
    // The total timeout below is raised to at least 1 ms because libcurl reads 0 as no limit at
    // all. NOSIGNAL keeps libcurl from using signals for its timeouts, which matters in a program
    // with several threads.
    auto set = [&](CURLcode code) { setup_ok = setup_ok && code == CURLE_OK; };
    set(api.easy_setopt(c.h, CURLOPT_URL, request.url.c_str()));
    set(api.easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf));
    set(api.easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L));
    // Redirects are for the caller's own loop, so that its rule decides each hop.
    set(api.easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L));
    set(api.easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(api.easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS,
                        static_cast<long>(request.connect_timeout.count())));
    set(api.easy_setopt(
        c.h, CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::max<std::int64_t>(1, request.total_timeout.count()))));
    set(api.easy_setopt(c.h, CURLOPT_USERAGENT, request.user_agent.c_str()));
    set(api.easy_setopt(c.h, CURLOPT_HEADERFUNCTION, on_header));
    set(api.easy_setopt(c.h, CURLOPT_HEADERDATA, &t));
    set(api.easy_setopt(c.h, CURLOPT_WRITEFUNCTION, on_body));
    set(api.easy_setopt(c.h, CURLOPT_WRITEDATA, &t));
    if (!request.extra_ca_file.empty()) {
        // CAINFO takes the extra authority; the system's hashed folder (CAPATH, left at its
        // default) still serves every other certificate.
        set(api.easy_setopt(c.h, CURLOPT_CAINFO, request.extra_ca_file.c_str()));
    }
    // HEAD needs NOBODY, because merely changing the method's name would leave libcurl waiting for
    // a body. Other methods change only the word sent in the request line.
    if (request.method == "GET") {
        set(api.easy_setopt(c.h, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD") {
        set(api.easy_setopt(c.h, CURLOPT_NOBODY, 1L));
    } else {
        set(api.easy_setopt(c.h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    // POSTFIELDS does not copy, so the request's body has to stay unchanged until the transfer
    // ends. The explicit size lets it contain zero bytes, at which libcurl would otherwise stop
    // counting.
    if (request.body) {
        set(api.easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.body->size())));
        set(api.easy_setopt(c.h, CURLOPT_POSTFIELDS, request.body->data()));
    }
    for (const auto& h : request.headers) {
        // libcurl takes "Name:" as an order to leave that header out; "Name;" is its form for
        // sending one with an empty value. So X-Test with no value becomes "X-Test;", and with the
        // value 1 it becomes "X-Test: 1".
        const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        // The text is copied into the list, so `line` may go. On failure the old list is untouched
        // and still held by `c`, which frees it.
        curl_slist* next = api.slist_append(c.headers, line.c_str());
        if (!next)
            return err(Error{ErrorKind::setup, "out of memory for the request headers"});
        c.headers = next;
    }
    if (c.headers)
        set(api.easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers));
    if (!setup_ok)
        return err(Error{ErrorKind::setup, describe(api, CURLE_FAILED_INIT, errbuf)});

    HVN_LOG_DEBUG(log_target, "{} {}", request.method, request.url);
    const CURLcode code = api.easy_perform(c.h);

    // The two flags come before the code, because a stop by on_body also shows up as
    // CURLE_WRITE_ERROR and would otherwise be reported as a broken transfer.
    if (t.too_large)
        return err(Error{ErrorKind::too_large, "the body is larger than the limit"});
    if (t.aborted)
        return err(Error{ErrorKind::aborted, "the transfer was stopped"});
    // A write error after on_header stopped at the head is the expected end of such a request, so
    // it passes on as an answer.
    if (code != CURLE_OK && !(t.stopped_at_head && code == CURLE_WRITE_ERROR)) {
        const std::string why = describe(api, code, errbuf);
        HVN_LOG_DEBUG(log_target, "{} {} failed: {}", request.method, request.url, why);
        // Without a final head there was no answer: a timeout gets its own kind and everything
        // else counts as a connection error, with the flag saying whether the connection itself
        // failed.
        if (!t.head_done)
            return err(
                Error{code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timeout : ErrorKind::connect,
                      why, is_connection_failure(code)});
        // The head had arrived, so the body was cut short. This covers a timeout during the body
        // too, and the partial body is dropped.
        return err(Error{ErrorKind::broke_off, why});
    }
    if (!t.head_done) {
        // libcurl ends a transfer whose connection closed inside the answer's head as if the
        // answer were whole: no blank line ended the head, so no answer arrived.
        HVN_LOG_DEBUG(log_target, "{} {} failed: {}", request.method, request.url,
                      head_cut_off_text);
        return err(Error{ErrorKind::connect, std::string(head_cut_off_text), false});
    }
    HVN_LOG_DEBUG(log_target, "{} {} -> {}", request.method, request.url, t.response.status);
    // The explicit move is needed: a member of a local object is not moved by itself on return, so
    // the whole body would be copied.
    return std::move(t.response);
}

// Looks up the standard phrase for a status. The views point at string literals, so they stay
// valid for the whole run. A code not listed, such as 299, gives none.
std::optional<std::string_view> reason_phrase(long status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return std::nullopt;
    }
}

// Gives "404 Not Found" for 404 and "299 <unknown status code>" for 299, so the number is shown
// even when the phrase is not known.
std::string status_text(long status) {
    const auto phrase = reason_phrase(status);
    return std::to_string(status) + " " +
           (phrase ? std::string(*phrase) : std::string("<unknown status code>"));
}

} // namespace hvn::http
