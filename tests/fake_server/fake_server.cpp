/*
 * Accepts loopback connections on one thread and gives each its own worker, which reads a single
 * request, records it, looks up the answer for its method and path, writes it and closes. Routes,
 * recorded requests, the observer, open sockets and worker threads sit in one shared state under
 * one mutex, so tests may change routes while requests are being served. Stopping wakes the waits,
 * shuts the sockets and joins the threads before the listening socket and TLS context are
 * released.
 */
#include "fake_server.hpp"

#include "fuzz_seeds.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace hvn::fake {

namespace {

// The size check comes first because std::equal reads as many characters of b as a has. The casts
// keep bytes above 127 from reaching tolower as negative values, which is undefined.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const char* standard_reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Whatever";
    }
}

// "/a?x=1" gives "/a"; without a '?' find returns npos and substr keeps the whole target.
std::string path_of(const std::string& target) {
    return target.substr(0, target.find('?'));
}

} // namespace

// The first match in order of arrival wins when a header is repeated.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name))
            return v;
    return std::nullopt;
}

struct FakeServer::Impl {
    int listen_fd = -1;
    std::uint16_t port = 0;
    SSL_CTX* ssl_ctx = nullptr;
    std::thread acceptor;
    // Atomic because the accept loop and stop() read or set it without holding the mutex.
    std::atomic<bool> stopping{false};

    // Guards the routes, recorded requests, observer, open_fds and workers. It is not recursive,
    // so code that holds it must not call a FakeServer method that locks it again.
    mutable std::mutex mutex;
    std::condition_variable stop_cv;
    struct RouteState {
        std::vector<Response> responses;
        // Index of the response to give next; it stops at responses.size().
        std::size_t next = 0;
        Handler handler; // when set, answers in place of `responses`
    };
    std::map<std::pair<std::string, std::string>, RouteState> routes; // (method, path)
    std::vector<RecordedRequest> recorded;
    std::function<void(const RecordedRequest&)> observer;
    // Sockets whose connections are still being served, so that stop() can shut them and unblock
    // their reads and writes.
    std::set<int> open_fds;
    std::vector<std::thread> workers;

    // A connection over a socket, with TLS when the server has it.
    struct Conn {
        int fd;
        SSL* ssl = nullptr;
        // Zero or less means the peer closed or the read failed; callers treat both as the end of
        // the input.
        int read(char* buf, int n) {
            if (ssl)
                return SSL_read(ssl, buf, n);
            return static_cast<int>(::recv(fd, buf, static_cast<std::size_t>(n), 0));
        }
        bool write_all(const char* data, std::size_t n) {
            while (n > 0) {
                // SSL_write takes an int length, so a large body goes out in steps of at most 1
                // MiB: 2.5 MiB takes at least three writes. A write may also accept less than
                // asked, hence the loop advances by w.
                const int chunk = static_cast<int>(std::min<std::size_t>(n, 1 << 20));
                const int w = ssl ? SSL_write(ssl, data, chunk)
                                  : static_cast<int>(::send(
                                        fd, data, static_cast<std::size_t>(chunk), MSG_NOSIGNAL));
                if (w <= 0)
                    return false;
                data += w;
                n -= static_cast<std::size_t>(w);
            }
            return true;
        }
    };

    // True when the whole delay has passed, false when stop() cut it short. The predicate is
    // checked under the mutex that stop() takes before notifying, so a stop that falls between the
    // check and the wait is not missed.
    bool wait_or_stop(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !stop_cv.wait_for(lock, d, [&] { return stopping.load(); });
    }

    std::optional<Response> pick(const RecordedRequest& req) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            auto it = routes.find({req.method, path_of(req.target)});
            if (it == routes.end())
                return std::nullopt;
            auto& r = it->second;
            if (!r.handler) {
                if (r.responses.empty())
                    return std::nullopt;
                // With two responses next goes 0, 1, 2 and the index 0, 1, 1, so the last one
                // repeats. The copy lets the route be replaced while this answer is being sent.
                Response out = r.responses[std::min(r.next, r.responses.size() - 1)];
                if (r.next < r.responses.size())
                    ++r.next;
                return out;
            }
            // Copied so that the handler stays alive if its route is replaced or cleared while it
            // runs.
            handler = r.handler;
        }
        // Outside the lock: a handler may take its time or look at the server.
        return handler(req);
    }

    void serve(int fd) {
        Conn c{fd};
        if (ssl_ctx) {
            c.ssl = SSL_new(ssl_ctx);
            SSL_set_fd(c.ssl, fd);
            // A client that fails the handshake leaves no recorded request.
            if (SSL_accept(c.ssl) <= 0) {
                finish(c);
                return;
            }
        }
        std::string data;
        char buf[8192];
        std::size_t head_end = std::string::npos;
        // Reads may split the head anywhere, even inside the blank line, so the search runs over
        // all that has come so far. A head still unfinished past 65536 bytes ends the connection
        // without an answer.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = c.read(buf, sizeof buf);
            if (n <= 0 || data.size() > 65536) {
                finish(c);
                return;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        RecordedRequest req;
        const std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        req.method = request_line.substr(0, sp1);
        req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        // The head excludes its closing blank line, so a request without headers has no line break
        // left; starting at the end then skips the header loop.
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto end = head.find("\r\n", pos);
            if (end == std::string::npos)
                end = head.size();
            const std::string line = head.substr(pos, end - pos);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                // A value of spaces only becomes empty, since find_first_not_of returns npos and
                // erase takes everything.
                value.erase(0, value.find_first_not_of(' '));
                req.headers.emplace_back(line.substr(0, colon), value);
            }
            pos = end + 2;
        }
        std::size_t length = 0;
        if (auto cl = req.header("Content-Length"))
            length = std::stoul(*cl);
        // The last read of the head may already have brought part or all of the body.
        req.body = data.substr(head_end + 4);
        // Without a Content-Length nothing more is read. If the client closes early, the request
        // is recorded with the shorter body.
        while (req.body.size() < length) {
            const int n = c.read(buf, sizeof buf);
            if (n <= 0)
                break;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex);
            // Recorded before the answer is written, so a client that has its answer can count on
            // finding its request in requests(). The lock ends with this block because pick()
            // takes the same mutex.
            recorded.push_back(req);
            if (observer)
                observer(req);
        }
        auto response = pick(req);
        respond(c, response ? *response : text("no route\n", 404));
        finish(c);
    }

    void respond(Conn& c, const Response& r) {
        // The delay also applies to a raw answer.
        if (r.head_delay.count() > 0 && !wait_or_stop(r.head_delay))
            return;
        if (r.raw) {
            c.write_all(r.raw->data(), r.raw->size());
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                           (r.reason.empty() ? standard_reason(r.status) : r.reason) + "\r\n";
        for (const auto& [k, v] : r.headers)
            head += k + ": " + v + "\r\n";
        if (r.content_length)
            head += "Content-Length: " +
                    std::to_string(r.declared_length ? *r.declared_length : r.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!c.write_all(head.data(), head.size()))
            return;
        std::size_t sent = 0;
        // A chunk size of 0 sends the body as one piece, which also keeps the loop moving forward.
        const std::size_t piece = r.chunk_bytes == 0 ? r.body.size() : r.chunk_bytes;
        while (sent < r.body.size()) {
            std::size_t n = std::min(piece, r.body.size() - sent);
            // Cuts the piece so that exactly the asked number of bytes goes out: with pieces of
            // 3000 and a stall after 4096, the second piece is 1096 bytes. When both limits are
            // set the smaller one takes effect, and the stall if they are equal.
            if (r.stall_after && sent + n > *r.stall_after)
                n = *r.stall_after - sent;
            if (r.close_after && sent + n > *r.close_after)
                n = *r.close_after - sent;
            if (n > 0 && !c.write_all(r.body.data() + sent, n))
                return;
            sent += n;
            if (r.stall_after && sent >= *r.stall_after) {
                // Holds the connection open and silent for up to two minutes, or until stop()
                // wakes it.
                wait_or_stop(std::chrono::seconds(120));
                return;
            }
            if (r.close_after && sent >= *r.close_after)
                return;
            if (sent < r.body.size() && r.chunk_delay.count() > 0 && !wait_or_stop(r.chunk_delay))
                return;
        }
        // Reached with an empty body and a stall after 0 bytes, where the loop above never runs.
        if (r.stall_after && sent >= *r.stall_after)
            wait_or_stop(std::chrono::seconds(120));
    }

    void finish(Conn& c) {
        if (c.ssl) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        {
            // The descriptor leaves the set before it is closed: the system may reuse its number
            // at once, and stop() would then shut an unrelated socket.
            std::lock_guard lock(mutex);
            open_fds.erase(c.fd);
        }
        ::shutdown(c.fd, SHUT_RDWR);
        ::close(c.fd);
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // stop() sets the flag before it shuts the listening socket, so the failed accept
                // is recognised as the end.
                if (stopping.load())
                    return;
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            std::lock_guard lock(mutex);
            // Checked again under the mutex: a connection is either in open_fds before stop()
            // walks it, or sees the flag here and is closed. None is left with a worker that
            // nobody wakes.
            if (stopping.load()) {
                ::close(fd);
                return;
            }
            open_fds.insert(fd);
            workers.emplace_back([this, fd] {
                // A write to a connection its client has left, or that stop() has shut, fails
                // instead of ending the process: the kernel raises SIGPIPE on the writing thread,
                // where it stays blocked and goes with the thread. The TLS library writes with
                // plain write(), out of reach of MSG_NOSIGNAL.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                serve(fd);
            });
        }
    }
};

FakeServer::FakeServer(std::optional<TlsFiles> tls, std::uint16_t port)
    : impl_(std::make_shared<Impl>()) {
    if (tls) {
        impl_->ssl_ctx = SSL_CTX_new(TLS_server_method());
        if (!impl_->ssl_ctx ||
            SSL_CTX_use_certificate_chain_file(impl_->ssl_ctx, tls->certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl_->ssl_ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("fake server: cannot load the TLS certificate");
    }
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 64) != 0)
        throw std::runtime_error(std::string("fake server: cannot listen: ") +
                                 std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Read back from the socket, because a requested port of 0 lets the system choose one.
    impl_->port = ntohs(addr.sin_port);
    // Started last, once the socket and TLS context it uses are ready.
    impl_->acceptor = std::thread([impl = impl_] { impl->accept_loop(); });
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::stop() {
    // Only the first call does the work, so an explicit stop() followed by the destructor is fine.
    if (impl_->stopping.exchange(true))
        return;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop_cv.notify_all();
        for (int fd : impl_->open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
    // The acceptor is joined before the workers are taken, so no new worker can be added
    // afterwards.
    if (impl_->acceptor.joinable())
        impl_->acceptor.join();
    {
        std::lock_guard lock(impl_->mutex);
        // Moved out so that the joins run without the mutex, which each worker needs in finish()
        // before it can end.
        workers.swap(impl_->workers);
    }
    for (auto& t : workers)
        if (t.joinable())
            t.join();
    ::close(impl_->listen_fd);
    if (impl_->ssl_ctx)
        SSL_CTX_free(impl_->ssl_ctx);
    impl_->ssl_ctx = nullptr;
}

std::uint16_t FakeServer::port() const {
    return impl_->port;
}

std::string FakeServer::origin(const std::string& host) const {
    return std::string(impl_->ssl_ctx ? "https" : "http") + "://" + host + ":" +
           std::to_string(impl_->port);
}

void FakeServer::route(const std::string& path, Response response, const std::string& method) {
    route_sequence(path, {std::move(response)}, method);
}

void FakeServer::route_sequence(const std::string& path, std::vector<Response> responses,
                                const std::string& method) {
    std::lock_guard lock(impl_->mutex);
    // Replaces what the route had, its handler included, and starts the sequence from the
    // beginning. An empty list is answered with the 404 for a missing route.
    impl_->routes[{method, path}] = Impl::RouteState{std::move(responses), 0, {}};
}

void FakeServer::route_handler(const std::string& path, Handler handler,
                               const std::string& method) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}] = Impl::RouteState{{}, 0, std::move(handler)};
}

// Registers for GET only, through the default method of route().
void FakeServer::redirect(const std::string& path, const std::string& location, int status) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Location", location);
    route(path, std::move(r));
}

void FakeServer::clear_routes() {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.clear();
}

void FakeServer::on_request(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(impl_->mutex);
    // Replaces the previous observer; an empty function turns observing off. The observer runs
    // with the mutex held, so it must not call back into methods that lock it.
    impl_->observer = std::move(observer);
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, which later requests do not change.
    return impl_->recorded;
}

std::size_t FakeServer::count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    // Counts every method together and ignores the query: "/a" and "/a?x=1" both count for "/a".
    return static_cast<std::size_t>(
        std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                      [&](const RecordedRequest& r) { return path_of(r.target) == path; }));
}

void FakeServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

Response text(std::string body, int status) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain");
    r.body = std::move(body);
    return r;
}

Response json_body(std::string body, int status) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    // The seed is taken before the body is moved into the response, which may leave the string
    // empty.
    keep_fuzz_seed("json", body);
    r.body = std::move(body);
    return r;
}

Response binary(std::string body) {
    Response r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    keep_fuzz_seed("binary", body);
    r.body = std::move(body);
    return r;
}

} // namespace hvn::fake
