// hamlib's network daemons (rigctld for the radio, rotctld for the rotor)
// spoken to in their extended reply form: every command is sent with a
// leading "+", and every reply, of any command, ends with a line
// "RPRT <code>". That line tells where a reply ends, so a late or partial
// answer can never be mistaken for the next one.
#pragma once

#include "platform/platform.h"
#include "platform/threads.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

// How long a daemon may take to take a connection and to answer a command.
inline constexpr int hamlibConnectMs = 3000;
inline constexpr int hamlibAnswerMs = 3000;
// How long looking up a daemon's host name may take (the rotor's
// PstRotator datagrams have the same limit).
inline constexpr int hamlibLookupMs = 2000;
// A reply line longer than this, or a reply longer than hamlibReplyMax, is
// not hamlib talking: the connection is dropped.
inline constexpr std::size_t hamlibLineMax = 4096;
inline constexpr std::size_t hamlibReplyMax = 16384;

struct hamlibReply {
    int code = 0;  // the RPRT code: 0 success, negative a hamlib error
    // The command the first line names ("get_freq" of "get_freq:"); "" when
    // the reply had no such line.
    std::string echo;
    // "Key: value" lines in order (the first line, the command's echo, is left out)
    std::vector<std::pair<std::string, std::string>> fields;
    std::string value(std::string_view key) const;  // "" when missing
};

// Reads replies from what a daemon sends, line by line as the lines come:
// each byte is looked at once, whatever the daemon sends.
class replyReader {
public:
    // Takes the complete lines at the front of `buf`, removing them; a reply
    // when its "RPRT" line was among them (what follows stays in `buf`).
    // Nothing, with `err` filled, when a line or the reply outgrows its cap.
    std::optional<hamlibReply> take(std::string& buf, std::string& err);

private:
    hamlibReply r_;
    bool first_ = true;
    std::size_t size_ = 0;  // bytes of the reply so far
};

// Takes one complete reply from the front of `buf` (removing it): nothing
// while no "RPRT" line has arrived yet, and `buf` is then left as it was.
std::optional<hamlibReply> takeReply(std::string& buf);

// Reads a host field that may carry a port: "host", "host:port",
// "[v6]:port", "[v6]" or a bare IPv6 literal. `port` is replaced only by a
// port in the field. The text of the refusal, or "" when it could be read.
std::string splitHostPort(std::string_view field, std::string& host, unsigned short& port);

// The addresses of `host` as IP literals, looked up on a thread of its own
// that the caller stops waiting for after `limitMs` (getaddrinfo cannot be
// cancelled). The thread is started in `group`, whose owner joins it; without
// a group it is detached. The error's text, or "" with `out` filled.
std::string lookupHost(const std::string& host, int limitMs, std::vector<std::string>& out,
                       threadGroup* group = nullptr);

// hamlib's name for an RPRT code ("invalid parameter", ...).
std::string hamlibError(int code);

// "host:port", or "[host]:port" for an IPv6 literal.
std::string daemonAddress(std::string_view host, unsigned short port);

// One connection to a daemon.
class hamlibConn {
public:
    // Null with `err` filled when the daemon cannot be reached. A host name
    // is looked up on a thread of `lookups` (see lookupHost).
    static std::unique_ptr<hamlibConn> open(const std::string& host, unsigned short port, std::string& err,
                                            threadGroup* lookups = nullptr);
    // Sends "+<cmd>\n" and waits for its reply; false with `err` filled when
    // the connection failed or the daemon did not answer in time (the
    // connection is then of no further use). A reply with an error code is
    // a reply: the caller looks at its code. A reply that names another
    // command (one the daemon sent twice, or late) is passed over.
    bool command(const std::string& cmd, hamlibReply& reply, std::string& err);

private:
    explicit hamlibConn(std::unique_ptr<platform::tcpLink> link) : link_(std::move(link)) {}
    std::unique_ptr<platform::tcpLink> link_;
    std::string buf_;
    replyReader reader_;
};

}  // namespace qx
