#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for tests and demos, over plain http or over https
// with a certificate of the test authority. Each route answers one scripted response; every
// request is recorded. Connections are closed after each answer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hvn::fake {

struct Response {
    int status = 200;
    std::string reason; // empty: the standard phrase
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool content_length = true;                   // send Content-Length (else close-delimited)
    std::optional<std::uint64_t> declared_length; // a Content-Length other than the body's
    std::size_t chunk_bytes = 0;                  // write the body in pieces of this size
    std::chrono::milliseconds chunk_delay{0};     // pause between pieces
    std::chrono::milliseconds head_delay{0};      // pause before the status line
    std::optional<std::size_t> stall_after;       // body bytes sent before the server stalls
    std::optional<std::size_t> close_after;       // body bytes sent before the connection drops
    // Sent as they are in place of the whole answer (status line, head and body), then the
    // connection closes: an answer cut off anywhere, its head included.
    std::optional<std::string> raw;
};

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const; // case-insensitive
};

struct TlsFiles {
    std::filesystem::path certificate; // PEM, the server's certificate
    std::filesystem::path key;         // PEM, its private key
};

// Makes the answer from the request itself, for answers that depend on what was sent.
using Handler = std::function<Response(const RecordedRequest&)>;

class FakeServer {
public:
    // Listens on 127.0.0.1 at an ephemeral port (or `port`), https when `tls` is given.
    explicit FakeServer(std::optional<TlsFiles> tls = std::nullopt, std::uint16_t port = 0);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"; `host` may name "localhost".
    std::string origin(const std::string& host = "127.0.0.1") const;

    // Answers `method` `path` (the query is ignored when matching) with `response`, every time.
    void route(const std::string& path, Response response, const std::string& method = "GET");
    // Answers the next requests in order; the last response repeats.
    void route_sequence(const std::string& path, std::vector<Response> responses,
                        const std::string& method = "GET");
    // Answers `method` `path` with what `handler` makes of each request; it runs on the
    // connection's thread, so it must be safe to call from several at once.
    void route_handler(const std::string& path, Handler handler, const std::string& method = "GET");
    void redirect(const std::string& path, const std::string& location, int status = 302);
    void clear_routes();

    // Called with each request as it is recorded, before it is answered (one at a time).
    void on_request(std::function<void(const RecordedRequest&)> observer);
    std::vector<RecordedRequest> requests() const;
    std::size_t count(const std::string& path) const; // requests whose path is `path`
    void clear_requests();

    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Helpers for common responses.
Response text(std::string body, int status = 200);
Response json_body(std::string body, int status = 200);
Response binary(std::string body);

} // namespace hvn::fake
