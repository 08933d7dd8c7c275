// A plain UDP socket for tests: the sending WSJT-X, or another program on
// the machine that listens beside the hub.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qx::wsjtxtest {

class udpSock {
public:
    udpSock() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
    // Takes over a socket made elsewhere (in another network namespace).
    explicit udpSock(int fd) : fd_(fd) {}
    ~udpSock() {
        if (fd_ >= 0) ::close(fd_);
    }
    udpSock(const udpSock&) = delete;
    udpSock& operator=(const udpSock&) = delete;

    // 0 on success, else errno.
    int bind(const char* ip, uint16_t port, bool reuse = false) {
        int one = 1;
        if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = addr(ip, port);
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    }
    uint16_t port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    bool send(const std::string& bytes, uint16_t port, const char* ip = "127.0.0.1") {
        sockaddr_in a = addr(ip, port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Multicast that never leaves the machine: out through the loopback
    // interface, looped back to local members, time-to-live 0.
    void multicastOnLoopback() {
        in_addr lo{};
        inet_pton(AF_INET, "127.0.0.1", &lo);
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        unsigned char loop = 1, ttl = 0;
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    int join(const char* group) {
        ip_mreq m{};
        inet_pton(AF_INET, group, &m.imr_multiaddr);
        m.imr_interface.s_addr = htonl(INADDR_ANY);
        return setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 ? 0 : errno;
    }
    // One datagram, or nothing after `wait`.
    std::optional<std::string> receive(std::chrono::milliseconds wait) {
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }

    // One datagram and the port it came from, or nothing after `wait`.
    std::optional<std::pair<std::string, uint16_t>> receiveFrom(std::chrono::milliseconds wait) {
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return std::nullopt;
        return std::make_pair(std::string(buf, static_cast<std::size_t>(n)), ntohs(from.sin_port));
    }

private:
    static sockaddr_in addr(const char* ip, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }
    int fd_;
};

// A UDP port nobody holds right now.
inline uint16_t freePort() {
    udpSock s;
    s.bind("127.0.0.1", 0);
    return s.port();
}

}  // namespace qx::wsjtxtest
