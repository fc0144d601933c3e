#pragma once
// The HTTP(S) client: one request over libcurl. It never follows redirects itself; callers that
// follow them run their own loop under their own rule (see download_client), so the rule decides
// each hop. Bodies are limited while they are read: never more than the limit is held.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace hvn::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    std::uint64_t max_body_bytes = 16u << 20;
    std::string user_agent = "HVN-Configurator/1.2.3";
    std::string extra_ca_file; // AppConfig::extra_ca_file
    // Called after each chunk with (received, total from Content-Length or 0); return false to
    // abort the transfer.
    std::function<bool(std::uint64_t, std::uint64_t)> on_progress;
    // When false, an answer whose status is outside 200-299 ends at its head: its body is not
    // read (a redirect to follow, or a status the caller only reports).
    bool read_non_2xx_body = true;
};

struct Response {
    long status = 0;
    std::vector<Header> headers; // names as sent
    std::string body;
    std::optional<std::string> header(std::string_view name) const; // case-insensitive
};

// setup: the client could not be built; connect: no answer head arrived (the connection could
// not be made, or it ended before the head or inside it, before the blank line that ends it:
// whatever status line came, there is no answer); timeout: the total limit ran out before the
// answer head; broke_off: the transfer failed after the head (the limit included); too_large: the
// body would pass max_body_bytes; aborted: on_progress asked to stop.
enum class ErrorKind { setup, connect, timeout, broke_off, too_large, aborted };

struct Error {
    ErrorKind kind;
    // The transport's own description; for a connection that closed inside the answer's head,
    // which the transport does not describe, "the answer ended inside its head".
    std::string message;
    // The connection itself could not be made: the host not found, the TCP connection refused or
    // unreachable, the TLS handshake or its certificate check failed. False for a connection
    // that was made and then ended, such as a server closing without an answer or inside its
    // head.
    bool connection_failed = false;
};

Result<Response, Error> perform(const Request& request);

// The standard reason phrase of a status code, or none for a code without one.
std::optional<std::string_view> reason_phrase(long status);
// "404 Not Found"; a code without a phrase is written "599 <unknown status code>".
std::string status_text(long status);

} // namespace hvn::http
