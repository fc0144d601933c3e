#pragma once
// Peers on 127.0.0.1 that fail a request before its answer: one that refuses the connection, and
// one that accepts it, reads the whole request and closes without a word.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace hvn::test {

inline std::uint16_t bound_port(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A port bound and never listened on: every connection to it is refused, and no other program
// can take the port while the peer lives.
class RefusingPeer {
public:
    RefusingPeer()
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bound_port(fd_)) {}
    ~RefusingPeer() { ::close(fd_); }
    RefusingPeer(const RefusingPeer&) = delete;
    RefusingPeer& operator=(const RefusingPeer&) = delete;
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    std::uint16_t port_;
};

// Reads each request to the end of its body, then closes the connection. The whole request is
// read first: closing with unread bytes would reset the connection instead of ending it.
class SilentPeer {
public:
    SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bound_port(fd_)) {
        ::listen(fd_, 8);
        if (::pipe(stop_) != 0)
            stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentPeer() {
        ::close(stop_[1]);
        thread_.join();
        ::close(stop_[0]);
        ::close(fd_);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            read_request(client);
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }
    static void read_request(int client) {
        std::string held;
        char buffer[4096];
        std::size_t need = std::string::npos; // the head's and the body's bytes, once known
        while (need == std::string::npos || held.size() < need) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            held.append(buffer, static_cast<std::size_t>(n));
            const std::size_t head_end = held.find("\r\n\r\n");
            if (need == std::string::npos && head_end != std::string::npos)
                need = head_end + 4 + content_length(held.substr(0, head_end));
        }
    }
    static std::size_t content_length(std::string head) {
        for (char& c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = head.find("\r\ncontent-length:");
        return at == std::string::npos
                   ? 0
                   : std::strtoul(head.c_str() + at + std::string("\r\ncontent-length:").size(),
                                  nullptr, 10);
    }

    int fd_;
    std::uint16_t port_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace hvn::test
