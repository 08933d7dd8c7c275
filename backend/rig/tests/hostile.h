// A daemon that speaks to rigctld's and rotctld's clients as a broken one
// would: it never takes a connection (the system's backlog does), never
// answers, sends noise, sends one endless line, answers with what its table
// says, or passes each command on to a real daemon and sends its reply
// twice. On a free port of 127.0.0.1, served by a thread of its own until
// destroyed.
#pragma once

#include "rig/tests/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

class hostileDaemon {
public:
    enum class kind { deaf, silent, noise, endless, answers, twice };

    // With `answers`, each command line ("+f", "+p", ...) gets the text the
    // table gives for it, or "RPRT -11\n" when it gives none.
    // With `twice`, `upstream` is the port of the real daemon on 127.0.0.1.
    explicit hostileDaemon(kind k, std::map<std::string, std::string> table = {}, uint16_t upstream = 0)
        : kind_(k), table_(std::move(table)), upstream_(upstream) {
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(lfd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(lfd_, 8) != 0)
            throw std::runtime_error("hostile daemon: cannot listen");
        getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~hostileDaemon() {
        stop_ = true;
        thread_.join();
        for (auto& c : clients_) {
            ::close(c.fd);
            if (c.up >= 0) ::close(c.up);
        }
        ::close(lfd_);
    }
    hostileDaemon(const hostileDaemon&) = delete;
    hostileDaemon& operator=(const hostileDaemon&) = delete;

    uint16_t port() const { return port_; }
    int connections() const { return accepted_; }

private:
    struct client {
        int fd;
        std::string in;
        int up = -1;  // the connection to the real daemon
    };

    // A connection to the real daemon, blocking with a time limit.
    int connectUpstream() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(upstream_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The real daemon's reply to `cmd`, up to and with its RPRT line.
    static std::string ask(int up, const std::string& cmd) {
        std::string line = cmd + "\n", got;
        if (up < 0 || send(up, line.data(), line.size(), MSG_NOSIGNAL) < 0) return "";
        for (;;) {
            auto at = got.rfind("RPRT ");
            if (at != std::string::npos && (at == 0 || got[at - 1] == '\n') && got.find('\n', at) != std::string::npos)
                return got;
            char buf[4096];
            ssize_t n = recv(up, buf, sizeof buf, 0);
            if (n <= 0) return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }

    void serve() {
        const std::string endless(65536, 'x');
        while (!stop_) {
            std::vector<pollfd> fds{{lfd_, POLLIN, 0}};
            for (const auto& c : clients_)
                fds.push_back({c.fd, static_cast<short>(POLLIN | (kind_ == kind::endless ? POLLOUT : 0)), 0});
            if (kind_ == kind::deaf) fds[0].events = 0;
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if ((fds[0].revents & POLLIN) && kind_ != kind::deaf) {
                int fd = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    clients_.push_back({fd, {}, kind_ == kind::twice ? connectUpstream() : -1});
                    ++accepted_;
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                client& c = clients_[i - 1];
                bool gone = false;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buf[4096];
                    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                    if (n <= 0)
                        gone = true;
                    else
                        c.in.append(buf, static_cast<size_t>(n));
                }
                for (size_t nl; !gone && (nl = c.in.find('\n')) != std::string::npos;) {
                    std::string cmd = c.in.substr(0, nl);
                    c.in.erase(0, nl + 1);
                    std::string out;
                    if (kind_ == kind::noise) out = "\x13\x37 zzz ~~ garbage 12345\n";
                    if (kind_ == kind::answers) {
                        auto it = table_.find(cmd);
                        out = it == table_.end() ? "RPRT -11\n" : it->second;
                    }
                    if (kind_ == kind::twice) {
                        out = ask(c.up, cmd);
                        out += out;
                    }
                    if (!out.empty() && send(c.fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) gone = true;
                }
                if (!gone && kind_ == kind::endless && (fds[i].revents & POLLOUT))
                    if (send(c.fd, endless.data(), endless.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) gone = true;
                if (gone) c.fd = -c.fd - 1;
            }
            for (auto it = clients_.begin(); it != clients_.end();) {
                if (it->fd < 0) {
                    ::close(-it->fd - 1);
                    if (it->up >= 0) ::close(it->up);
                    it = clients_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    kind kind_;
    std::map<std::string, std::string> table_;
    uint16_t upstream_ = 0;
    int lfd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<client> clients_;
    std::thread thread_;
};

// This process's resident memory in KiB and its number of threads.
inline std::pair<long, long> selfMemoryAndThreads() {
    long rss = -1, threads = -1;
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen("/proc/self/status", "r"), fclose);
    if (!f) return {rss, threads};
    char line[256];
    while (fgets(line, sizeof line, f.get())) {
        sscanf(line, "VmRSS: %ld", &rss);
        sscanf(line, "Threads: %ld", &threads);
    }
    return {rss, threads};
}

}  // namespace qxtest
