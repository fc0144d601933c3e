// The fake configurator server as the end-to-end tests run it: a program of its own, which must
// outlive its clients as the application outlives a server that goes away.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "shell/json.hpp"
#include "shell/process.hpp"
#include "support/test_support.hpp"

namespace hvn::test {
namespace {

namespace fs = std::filesystem;

// hvn-fake-server on a scenario, until it is told to stop.
class FakeServerProgram {
public:
    explicit FakeServerProgram(const fs::path& scenario) {
        process::Command command;
        command.program = fs::path(HVN_BINARY_DIR) / "hvn-fake-server";
        command.args = {scenario.string()};
        auto child = process::spawn(command);
        if (!child)
            return;
        child_ = std::move(*child);
        // It names its authority's certificate, then where it listens.
        for (;;) {
            auto report = child_->next(far());
            const auto* line = std::get_if<process::Line>(&report);
            if (line == nullptr)
                return;
            if (line->text.starts_with("ca "))
                ca_ = line->text.substr(3);
            if (line->text.starts_with("listening ")) {
                port_ = static_cast<std::uint16_t>(
                    std::stoi(line->text.substr(line->text.rfind(':') + 1)));
                return;
            }
        }
    }
    std::uint16_t port() const { return port_; }
    const std::string& ca() const { return ca_; }
    // Waits until it holds no socket but the one it listens on, its clients' connections all
    // ended; false when it holds none, the program gone.
    bool wait_for_no_connection() const {
        const auto limit = far();
        for (;;) {
            const int held = sockets();
            if (held <= 1 || std::chrono::steady_clock::now() >= limit)
                return held == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Asks it to stop; how it ended.
    process::Exited stop() {
        if (child_ == nullptr)
            return {};
        ::kill(child_->pid(), SIGTERM);
        for (;;) {
            auto report = child_->next(far());
            if (auto* exited = std::get_if<process::Exited>(&report))
                return *exited;
            if (!std::holds_alternative<process::Line>(report))
                return {};
        }
    }

private:
    // A limit that only keeps a broken test from hanging.
    static std::chrono::steady_clock::time_point far() {
        return std::chrono::steady_clock::now() + std::chrono::seconds(60);
    }
    int sockets() const {
        int n = 0;
        std::error_code ec;
        const fs::path fds = fs::path("/proc") / std::to_string(child_->pid()) / "fd";
        for (const auto& fd : fs::directory_iterator(fds, ec))
            if (fs::read_symlink(fd.path(), ec).string().starts_with("socket:"))
                ++n;
        return n;
    }

    std::unique_ptr<process::Child> child_;
    std::uint16_t port_ = 0;
    std::string ca_;
};

// A TLS client that checks the server's certificate and may hang up at any byte.
class TlsClient {
public:
    // A small receive buffer keeps the server's writes waiting on this client's reads.
    TlsClient(std::uint16_t port, const std::string& ca, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set1_host(ssl_, "127.0.0.1");
        SSL_set_fd(ssl_, fd_);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     SSL_connect(ssl_) == 1;
    }
    ~TlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool get(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        return SSL_write(ssl_, request.data(), static_cast<int>(request.size())) > 0;
    }
    // Reads the answer's head and `body_bytes` of its body (fewer if the server closes first).
    std::string read_head_and(std::size_t body_bytes) {
        std::string got;
        std::size_t head_end = std::string::npos;
        char buf[4096];
        while (head_end == std::string::npos || got.size() < head_end + body_bytes) {
            const std::size_t want =
                head_end == std::string::npos ? 1 : head_end + body_bytes - got.size();
            const int n = SSL_read(ssl_, buf, static_cast<int>(std::min(sizeof buf, want)));
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
            if (head_end == std::string::npos && got.ends_with("\r\n\r\n"))
                head_end = got.size();
        }
        return got;
    }
    // Reads until `bytes` have come or the server closes; what came.
    std::string read(std::size_t bytes) {
        std::string got;
        char buf[4096];
        while (got.size() < bytes) {
            const int n =
                SSL_read(ssl_, buf, static_cast<int>(std::min(sizeof buf, bytes - got.size())));
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Closes the connection without TLS's closing alert, as a client that ends does.
    void close() {
        ::close(fd_);
        fd_ = -1;
    }
    // Goes away at once: a reset, without TLS's closing alert.
    void drop() {
        const linger reset{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
};

// How a client leaves an answer it asked for.
enum class Leaving {
    reset,        // a reset while the server is writing the body
    hang_up,      // a close between two pieces of the body, with all that came read
    server_stops, // it is still waiting for the body when the server is told to stop
};

struct LeavingCase {
    const char* name;
    Leaving leaving;
    json route; // GET /body's answer in the scenario
};

void PrintTo(const LeavingCase& c, std::ostream* os) {
    *os << c.name;
}

class FakeServerClients : public ::testing::TestWithParam<LeavingCase> {};

TEST_P(FakeServerClients, TheProgramOutlivesATlsClientThatGoesInTheMiddleOfABody) {
    const fs::path bin = HVN_BINARY_DIR;
    if (!fs::exists(bin / "hvn-fake-server"))
        GTEST_SKIP() << "needs hvn-fake-server built in " << bin;
    const LeavingCase& c = GetParam();
    TempDir dir;
    json route = c.route;
    route["path"] = "/body";
    std::ofstream(dir.path() / "scenario.json")
        << json{{"https", true},
                {"caDir", (dir.path() / "ca").string()},
                {"routes", {route, {{"path", "/small"}, {"body", "still here"}}}}}
               .dump();
    FakeServerProgram server(dir.path() / "scenario.json");
    ASSERT_NE(server.port(), 0) << "the fake server did not start";

    // The head and the first 4096 bytes of the body, then the client goes its way.
    TlsClient client(server.port(), server.ca(), c.leaving == Leaving::reset ? 4096 : 0);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.get("/body"));
    const std::string start = client.read_head_and(4096);
    ASSERT_TRUE(start.starts_with("HTTP/1.1 200 OK\r\n")) << start;
    ASSERT_TRUE(start.ends_with(std::string(4096, 'x')));
    if (c.leaving != Leaving::server_stops) {
        if (c.leaving == Leaving::reset)
            client.drop();
        else
            client.close();
        // The server has written to the connection after the client went, and ended it.
        ASSERT_TRUE(server.wait_for_no_connection()) << "the fake server went with its client";
    }

    TlsClient next(server.port(), server.ca());
    ASSERT_TRUE(next.connected()) << "the fake server went with its client";
    ASSERT_TRUE(next.get("/small"));
    const std::string answer = next.read(1 << 20);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nstill here")) << answer;

    // Stopping joins every connection: the first one's writes have all been made by then.
    const process::Exited ended = server.stop();
    EXPECT_EQ(ended.signal, std::nullopt) << "ended by signal " << ended.signal.value_or(0);
    EXPECT_EQ(ended.code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Leavings, FakeServerClients,
    ::testing::Values(
        // More than the socket buffers hold, so that the server is still writing when the reset
        // comes, and writes again after.
        LeavingCase{"Reset", Leaving::reset, {{"body", std::string(16 << 20, 'x')}}},
        // The close comes while the server waits to write the next piece.
        LeavingCase{
            "HangUp",
            Leaving::hang_up,
            {{"body", std::string(16 * 4096, 'x')}, {"chunkBytes", 4096}, {"chunkDelayMs", 500}}},
        LeavingCase{"ServerStops",
                    Leaving::server_stops,
                    {{"body", std::string(16 * 4096, 'x')}, {"stallAfter", 4096}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hvn::test
