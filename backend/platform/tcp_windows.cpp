// TCP client connections on Windows: non-blocking Winsock sockets waited on
// with select(), so that connecting, writing and reading each end within
// their limit.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/platform.h"

namespace qx::platform {

namespace {

// Gives the system's message for a Winsock code as UTF-8, without its trailing line break and
// blanks. A code with no message becomes, for example, "error 12345".
std::string wsaText(int code) {
    wchar_t* buf = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
    // FormatMessageW allocated this buffer itself, so it is released here once the text has been
    // copied.
    if (buf) LocalFree(buf);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    if (w.empty()) return "error " + std::to_string(code);
    // The first call only measures the UTF-8 length; the second fills a string of that size.
    int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), len, nullptr, nullptr);
    return s;
}

// Waits until the socket can be read (or written); 0 when ready, else the
// error code to report.
int waitFor(SOCKET s, bool write, int timeoutMs) {
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(s, write ? &wr : &rd);
    FD_SET(s, &ex);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument, so 0 will do.
    int n = select(0, &rd, &wr, &ex, &tv);
    if (n == 0) return WSAETIMEDOUT;
    if (n < 0) return WSAGetLastError();
    if (FD_ISSET(s, &ex)) {
        int e = 0;
        int len = sizeof e;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len);
        // The exception set was signalled, so a zero SO_ERROR must not be returned as it is:
        // callers would take it for ready.
        return e ? e : WSAECONNRESET;
    }
    return 0;
}

// Owns the connected, non-blocking socket from construction on and closes it on destruction.
class winTcp final : public tcpLink {
public:
    explicit winTcp(SOCKET s) : s_(s) {}
    ~winTcp() override { closesocket(s_); }

    // Advances `done` past what each send took and waits for buffer space when the socket would
    // block. The limit starts afresh with each wait, so a slow peer can stretch the call beyond
    // timeoutMs. When it returns false, part of the bytes may already have gone out.
    bool send(const std::string& bytes, int timeoutMs, std::string& err) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            int n = ::send(s_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // Read straight after the send, before another call can replace the thread's last
            // error.
            int e = WSAGetLastError();
            if (n < 0 && e == WSAEWOULDBLOCK) {
                if (int w = waitFor(s_, true, timeoutMs)) {
                    err = wsaText(w);
                    return false;
                }
                continue;
            }
            err = wsaText(e);
            return false;
        }
        return true;
    }

    // Waits once, then appends the result of a single recv(), at most 4096 bytes, to whatever
    // `out` holds. Message boundaries are not kept, so the caller must go on until it has a full
    // message.
    bool receive(std::string& out, int timeoutMs, std::string& err) override {
        if (int w = waitFor(s_, false, timeoutMs)) {
            err = wsaText(w);
            return false;
        }
        char buf[4096];
        int n = ::recv(s_, buf, sizeof buf, 0);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        // Zero bytes is the peer's orderly close, not an error, so there is no Winsock code to
        // translate.
        err = n == 0 ? std::string("connection closed by peer") : wsaText(WSAGetLastError());
        return false;
    }

private:
    SOCKET s_;
};

// Winsock is started once for the process (reference counted by the system,
// so the service's own start-up is not disturbed).
bool winsockReady() {
    // A function-local static is initialised once even when several threads connect at the same
    // time. A failed start is remembered as well and is not tried again.
    static const bool ok = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    return ok;
}

}  // namespace

// Walks the looked-up addresses until one connects. Each gets the full timeoutMs, and the lookup
// before them is not covered by it. Every failed address replaces `err`, so the caller sees the
// last reason, or "no address" if none was tried; success clears it.
std::unique_ptr<tcpLink> tcpConnect(const std::string& host, unsigned short port, int timeoutMs, std::string& err) {
    if (!winsockReady()) {
        err = wsaText(WSAGetLastError());
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res)) {
        err = "lookup " + host + ": " + wsaText(rc);
        return nullptr;
    }
    err = "no address";
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == INVALID_SOCKET) {
            err = wsaText(WSAGetLastError());
            continue;
        }
        u_long nb = 1;
        // Must come before connect(), which would otherwise block for the system's own time limit
        // instead of timeoutMs.
        ioctlsocket(s, FIONBIO, &nb);
        int e = 0;
        if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == SOCKET_ERROR) {
            e = WSAGetLastError();
            // WSAEWOULDBLOCK only says that the connect is under way; waitFor turns it into 0 or
            // the final error.
            if (e == WSAEWOULDBLOCK) e = waitFor(s, true, timeoutMs);
        }
        if (e) {
            err = wsaText(e);
            closesocket(s);
            continue;
        }
        BOOL one = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        freeaddrinfo(res);
        err.clear();
        // From here the link owns the socket; the failed attempts above closed theirs themselves.
        return std::make_unique<winTcp>(s);
    }
    freeaddrinfo(res);
    return nullptr;
}

}  // namespace qx::platform
