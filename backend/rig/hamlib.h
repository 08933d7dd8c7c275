// hamlib's network daemons (rigctld for the radio, rotctld for the rotor)
// spoken to in their extended reply form: every command is sent with a
// leading "+", and every reply, of any command, ends with a line
// "RPRT <code>". That line tells where a reply ends, so a late or partial
// answer can never be mistaken for the next one.
#pragma once

#include "platform/platform.h"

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

struct hamlibReply {
    int code = 0;  // the RPRT code: 0 success, negative a hamlib error
    // "Key: value" lines in order (the first line, the command's echo, is left out)
    std::vector<std::pair<std::string, std::string>> fields;
    std::string value(std::string_view key) const;  // "" when missing
};

// Takes one complete reply from the front of `buf` (removing it): nothing
// while no "RPRT" line has arrived yet.
std::optional<hamlibReply> takeReply(std::string& buf);

// hamlib's name for an RPRT code ("invalid parameter", ...).
std::string hamlibError(int code);

// "host:port", or "[host]:port" for an IPv6 literal.
std::string daemonAddress(std::string_view host, unsigned short port);

// One connection to a daemon.
class hamlibConn {
public:
    // Null with `err` filled when the daemon cannot be reached.
    static std::unique_ptr<hamlibConn> open(const std::string& host, unsigned short port, std::string& err);
    // Sends "+<cmd>\n" and waits for its reply; false with `err` filled when
    // the connection failed or the daemon did not answer in time (the
    // connection is then of no further use). A reply with an error code is
    // a reply: the caller looks at its code.
    bool command(const std::string& cmd, hamlibReply& reply, std::string& err);

private:
    explicit hamlibConn(std::unique_ptr<platform::tcpLink> link) : link_(std::move(link)) {}
    std::unique_ptr<platform::tcpLink> link_;
    std::string buf_;
};

}  // namespace qx
