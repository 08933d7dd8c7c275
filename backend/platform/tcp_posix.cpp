// TCP client connections on Linux: non-blocking sockets waited on with poll(),
// so that connecting, writing and reading each end within their limit.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::platform {

namespace {

// Turns an errno value into the text the callers put in `err`.
std::string errnoText(int e) { return std::strerror(e); }

// Waits for `events` on fd; 0 when ready, else the errno to report.
int waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, timeoutMs);
        if (n > 0) return 0;
        if (n == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

// Owns the connected, non-blocking socket from construction on and closes it on destruction.
class posixTcp final : public tcpLink {
public:
    explicit posixTcp(int fd) : fd_(fd) {}
    ~posixTcp() override { ::close(fd_); }

    // Loops because a non-blocking send may take only part of the bytes: of 10 bytes with 4 taken,
    // the next round offers 6 from offset 4. The time limit covers each wait for buffer space, not
    // the whole call. After a failure some bytes may already be sent. Empty input succeeds at
    // once.
    bool send(const std::string& bytes, int timeoutMs, std::string& err) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL makes a closed peer come back as EPIPE; otherwise SIGPIPE would by
            // default end the process.
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (int e = waitFor(fd_, POLLOUT, timeoutMs)) {
                    err = errnoText(e);
                    return false;
                }
                continue;
            }
            err = errnoText(n < 0 ? errno : EPIPE);
            return false;
        }
        return true;
    }

    // Appends what one successful recv() yields, at most 4096 bytes, and keeps what `out` already
    // held. A message may therefore arrive split over several calls, and the caller joins the
    // pieces.
    bool receive(std::string& out, int timeoutMs, std::string& err) override {
        if (int e = waitFor(fd_, POLLIN, timeoutMs)) {
            err = errnoText(e);
            return false;
        }
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) {
                err = "connection closed by peer";
                return false;
            }
            if (errno == EINTR) continue;
            err = errnoText(errno);
            return false;
        }
    }

private:
    int fd_;
};

}  // namespace

// Tries the looked-up addresses in order and returns the first that connects. timeoutMs applies to
// each address anew and not to the lookup: two silent addresses at 3000 ms take about 6 seconds.
// On failure `err` holds the last address's reason.
std::unique_ptr<tcpLink> tcpConnect(const std::string& host, unsigned short port, int timeoutMs, std::string& err) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res)) {
        // EAI_SYSTEM means the reason is in errno; other codes have their own texts.
        err = "lookup " + host + ": " + (rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc));
        return nullptr;
    }
    err = "no address";
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            err = errnoText(errno);
            continue;
        }
        int e = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) < 0) {
            e = errno;
            if (e == EINPROGRESS) {
                e = waitFor(fd, POLLOUT, timeoutMs);
                if (!e) {
                    socklen_t len = sizeof e;
                    // Writable only means that the attempt has finished. SO_ERROR overwrites `e`
                    // with its result, 0 when connected.
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) < 0) e = errno;
                }
            }
        }
        if (e) {
            err = errnoText(e);
            ::close(fd);
            continue;
        }
        // Commands are single short lines: send each at once.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        freeaddrinfo(res);
        err.clear();
        return std::make_unique<posixTcp>(fd);
    }
    freeaddrinfo(res);
    return nullptr;
}

}  // namespace qx::platform
