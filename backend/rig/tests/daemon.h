// hamlib's own daemons for the tests: rigctld -m 1 (the dummy radio) and
// rotctld -m 1 (the dummy rotator) on a free port of 127.0.0.1, and their
// command-line clients (rigctl -m 2, rotctl -m 2) to set and read them.
#pragma once

#include "tests/support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

// A port nobody listens on right now.
inline uint16_t freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool tcpAnswers(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A running rigctld or rotctld; ended (by its process id) when destroyed.
class hamlibDaemon {
public:
    // program: "rigctld" or "rotctld"; port 0 picks a free one.
    explicit hamlibDaemon(const std::string& program, uint16_t port = 0) : program_(program) {
        port_ = port ? port : freeTcpPort();
        start();
    }
    ~hamlibDaemon() { stop(); }
    hamlibDaemon(const hamlibDaemon&) = delete;
    hamlibDaemon& operator=(const hamlibDaemon&) = delete;

    void start() {
        pid_ = spawnHeadless({program_, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port_)});
        if (pid_ < 0) throw std::runtime_error("cannot start " + program_ + " (Debian's libhamlib-utils)");
        for (int i = 0; i < 200 && !tcpAnswers(port_); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!tcpAnswers(port_)) throw std::runtime_error(program_ + " does not listen on " + std::to_string(port_));
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    uint16_t port() const { return port_; }

    // Runs the daemon's client (rigctl or rotctl) against it; its output.
    std::string client(const std::vector<std::string>& args) const {
        std::string cmd =
            (program_ == "rigctld" ? "rigctl" : "rotctl") + std::string(" -m 2 -r 127.0.0.1:") + std::to_string(port_);
        for (const auto& a : args) cmd += " '" + a + "'";
        std::string out;
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
        if (!p) return out;
        std::array<char, 256> buf;
        while (fgets(buf.data(), buf.size(), p.get())) out += buf.data();
        return out;
    }

private:
    std::string program_;
    uint16_t port_ = 0;
    int pid_ = -1;
};

}  // namespace qxtest
