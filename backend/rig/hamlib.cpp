/*
 * Talks to a hamlib rig daemon over TCP and turns its line-based text answers into replies with an
 * echo, fields and a result code. Opening a connection resolves the host on a separate thread
 * under a time limit, then tries each address in turn. A command is sent as one line, and received
 * bytes collect in a buffer from which the reader cuts one reply at a time, keeping its place
 * between calls. A broken or late exchange drops the link for good, so the caller must open a new
 * connection.
 */
#include "rig/hamlib.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qx {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The first field with the key wins. A missing key and a field with an empty value both give "".
std::string hamlibReply::value(std::string_view key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return {};
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Consumes whole lines from buf and keeps the half-built reply in the reader, so a reply may
// arrive in pieces. An empty result with err untouched means more bytes are needed; with err set,
// parsing has failed.
std::optional<hamlibReply> replyReader::take(std::string& buf, std::string& err) {
    std::size_t pos = 0;
    std::optional<hamlibReply> done;
    for (;;) {
        std::size_t nl = buf.find('\n', pos);
        if (nl == std::string::npos) break;
        if (nl - pos > hamlibLineMax) {
            err = "reply line longer than " + std::to_string(hamlibLineMax) + " bytes";
            return std::nullopt;
        }
        // Counts raw bytes, newline included, across calls, so the limit holds for a reply that
        // trickles in.
        size_ += nl + 1 - pos;
        std::string_view line = trim(std::string_view(buf).substr(pos, nl - pos));
        pos = nl + 1;
        // RPRT ends a reply: "RPRT -11" gives code -11. It is tested before the size limit and the
        // echo, so it is never stored as a field.
        if (line.substr(0, 5) == "RPRT ") {
            std::string_view num = trim(line.substr(5));
            int code = 0;
            auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), code);
            // An unreadable code is a protocol error, not a success.
            r_.code = ec == std::errc() && end == num.data() + num.size() ? code : -8;
            // The reader starts afresh for the next reply, whose bytes may already follow in buf;
            // the break leaves them there.
            done = std::move(r_);
            *this = replyReader{};
            break;
        }
        if (size_ > hamlibReplyMax) {
            err = "reply longer than " + std::to_string(hamlibReplyMax) + " bytes";
            return std::nullopt;
        }
        // The first line echoes the command ("get_freq:", "set_pos: 10.0 5.0"),
        // in hamlib's lower-case long names where the fields that follow are
        // capitalised; a command that fails at once may answer with the RPRT
        // line alone.
        if (first_) {
            // Cleared whether or not the line proves to be an echo, so a later lower-case label is
            // kept as a field.
            first_ = false;
            auto colon = line.find(':');
            std::string_view name = line.substr(0, colon);
            if (colon != std::string_view::npos && colon > 0 && (colon + 1 == line.size() || line[colon + 1] == ' ') &&
                name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos) {
                r_.echo = std::string(name);
                continue;
            }
        }
        if (line.empty()) continue;
        // Splits at the first colon only, so a value may itself contain colons. A line without one
        // is stored under the empty key.
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            r_.fields.emplace_back("", std::string(line));
        else
            r_.fields.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    // Erased once, after the loop, because line is a view into buf while lines are being parsed.
    buf.erase(0, pos);
    // Only the unfinished line is left: the next look starts with it.
    if (!done && buf.size() > hamlibLineMax) {
        err = "reply line longer than " + std::to_string(hamlibLineMax) + " bytes";
        return std::nullopt;
    }
    return done;
}

// Parses a copy, so buf changes only when a whole reply is taken. An incomplete reply and an
// oversized one look the same to the caller.
std::optional<hamlibReply> takeReply(std::string& buf) {
    replyReader rd;
    std::string rest = buf, err;
    auto r = rd.take(rest, err);
    if (r) buf = std::move(rest);
    return r;
}

std::string hamlibError(int code) {
    switch (code) {
        case 0:
            return "ok";
        case -1:
            return "invalid parameter";
        case -2:
            return "invalid configuration";
        case -3:
            return "memory shortage";
        case -4:
            return "function not implemented";
        case -5:
            return "communication timed out";
        case -6:
            return "IO error";
        case -7:
            return "internal hamlib error";
        case -8:
            return "protocol error";
        case -9:
            return "command rejected by the radio";
        case -10:
            return "command performed, but arg truncated";
        case -11:
            return "function not available";
        case -12:
            return "VFO not targetable";
        case -13:
            return "error talking on the bus";
        case -14:
            return "collision on the bus";
        case -15:
            return "NULL RIG handle or invalid pointer parameter";
        case -16:
            return "invalid VFO";
        case -17:
            return "argument out of domain of func";
        default:
            return "error " + std::to_string(code);
    }
}

// Expects an IPv6 host without brackets, as splitHostPort leaves it: "::1" and 4532 give
// "[::1]:4532".
std::string daemonAddress(std::string_view host, unsigned short port) {
    std::string h(host);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(port);
}

// Returns "" on success, otherwise a message for the user. Host and port are written only after
// every check has passed, and port keeps the caller's value when the field names none.
std::string splitHostPort(std::string_view field, std::string& host, unsigned short& port) {
    std::string_view h = trim(field), p;
    bool hasPort = false;
    if (!h.empty() && h.front() == '[') {
        auto close = h.find(']');
        if (close == std::string_view::npos) return "mangler ] efter IPv6-adressen";
        // Taken before h is narrowed: "[::1]:4532" leaves ":4532" here and "::1" in h.
        std::string_view after = h.substr(close + 1);
        h = h.substr(1, close - 1);
        if (!after.empty()) {
            if (after.front() != ':') return "uventet tekst efter ]";
            p = after.substr(1);
            hasPort = true;
        }
    } else if (auto c = h.find(':'); c != std::string_view::npos && h.find(':', c + 1) == std::string_view::npos) {
        // One colon: host and port. More than one: an IPv6 literal.
        p = h.substr(c + 1);
        h = h.substr(0, c);
        hasPort = true;
    }
    if (h.empty()) return "intet værtsnavn";
    if (hasPort) {
        unsigned n = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
        // The end check refuses trailing text such as "4532x", which from_chars alone would accept
        // as 4532.
        if (p.empty() || ec != std::errc() || end != p.data() + p.size() || n < 1 || n > 65535)
            return "porten \"" + std::string(p) + "\" efter kolon er ikke et tal fra 1 til 65535";
        port = static_cast<unsigned short>(n);
    }
    host = std::string(h);
    return "";
}

namespace {

// Shared by the waiting caller and the worker; m guards the other fields. Shared ownership keeps
// it alive for whichever finishes last.
struct lookupState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string err;
    std::vector<std::string> found;
};

}  // namespace

// The resolve call blocks with no limit of its own, so it runs on another thread and only the wait
// is bounded. A literal address skips the thread. On failure out is left alone.
std::string lookupHost(const std::string& host, int limitMs, std::vector<std::string>& out, threadGroup* group) {
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        out = {literal.to_string()};
        return "";
    }
    auto st = std::make_shared<lookupState>();
    // Captures by value, since after a timeout the caller returns while the lookup may still be
    // running.
    auto work = [st, host] {
        asio::io_context io;
        tcp::resolver resolver(io);
        boost::system::error_code e;
        auto res = resolver.resolve(host, "0", tcp::resolver::numeric_service, e);
        std::vector<std::string> found;
        if (!e)
            for (const auto& r : res) found.push_back(r.endpoint().address().to_string());
        {
            std::lock_guard<std::mutex> l(st->m);
            // An empty result counts as an error, so success always brings at least one address.
            st->err = e ? e.message() : found.empty() ? "no address" : "";
            st->found = std::move(found);
            st->done = true;
        }
        st->cv.notify_one();
    };
    if (group) {
        std::string why;
        if (!group->start(std::move(work), &why)) return "lookup " + host + ": " + why;
    } else {
        try {
            std::thread(std::move(work)).detach();
        } catch (const std::system_error& e) {
            return "lookup " + host + ": " + e.what();
        }
    }
    std::unique_lock<std::mutex> l(st->m);
    // The predicate covers a worker that finished before the wait began, as well as spurious
    // wakeups.
    if (!st->cv.wait_for(l, std::chrono::milliseconds(limitMs), [&] { return st->done; }))
        return "lookup " + host + ": no answer within " + std::to_string(limitMs) + " ms";
    if (!st->err.empty()) return "lookup " + host + ": " + st->err;
    out = std::move(st->found);
    return "";
}

namespace {

// The long name a daemon's reply gives the commands sent here; "" for one
// not listed, whose reply is then taken as it comes.
std::string_view echoOf(std::string_view cmd) {
    // Only the command letter counts, and case matters: "P 10 5" gives set_pos, "p" get_pos.
    std::string_view c = cmd.substr(0, cmd.find(' '));
    if (c == "f") return "get_freq";
    if (c == "m") return "get_mode";
    if (c == "p") return "get_pos";
    if (c == "P") return "set_pos";
    return {};
}

}  // namespace

// Each address gets a fresh hamlibConnectMs, so a host with several dead addresses can take
// several times that. When all fail, nullptr is returned.
std::unique_ptr<hamlibConn> hamlibConn::open(const std::string& host, unsigned short port, std::string& err,
                                             threadGroup* lookups) {
    std::vector<std::string> addrs;
    err = lookupHost(host, hamlibLookupMs, addrs, lookups);
    if (!err.empty()) return nullptr;
    // Each address as a literal: the connect itself never looks a name up.
    for (const auto& a : addrs) {
        auto link = platform::tcpConnect(a, port, hamlibConnectMs, err);
        if (link) return std::unique_ptr<hamlibConn>(new hamlibConn(std::move(link)));
    }
    return nullptr;
}

// True means a matching reply came, not that the command succeeded: the caller must still check
// reply.code.
bool hamlibConn::command(const std::string& cmd, hamlibReply& reply, std::string& err) {
    if (!link_) {
        err = "not connected";
        return false;
    }
    // The leading "+" asks the daemon for its extended format, with the echo, labelled fields and
    // closing RPRT line that the reader relies on.
    if (!link_->send("+" + cmd + "\n", hamlibAnswerMs, err)) {
        link_.reset();
        return false;
    }
    using clock = std::chrono::steady_clock;
    // One deadline for the whole answer, set after sending; skipped replies do not extend it.
    const auto until = clock::now() + std::chrono::milliseconds(hamlibAnswerMs);
    const std::string_view want = echoOf(cmd);
    for (;;) {
        std::string bad;
        // Tried before receiving, since buf_ may already hold a whole reply from an earlier read.
        if (auto r = reader_.take(buf_, bad)) {
            // A reply of another command is none of this one's. One without
            // its command's line carries no values: it is taken only as an
            // error.
            bool ours = want.empty() || r->echo == want || (r->echo.empty() && r->code != 0);
            // For "f", a get_pos reply or a bare "RPRT 0" is dropped, while a bare "RPRT -11" is
            // accepted.
            if (!ours) continue;
            reply = std::move(*r);
            return true;
        }
        if (!bad.empty()) {
            err = bad;
            link_.reset();
            buf_.clear();
            buf_.shrink_to_fit();
            return false;
        }
        // Rounded up: a wait that ends for want of data ends at `until`.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0 || !link_->receive(buf_, static_cast<int>(left), err)) {
            // A failure before the deadline keeps the message from receive.
            if (clock::now() >= until) err = "no answer within " + std::to_string(hamlibAnswerMs) + " ms";
            // What arrives later belongs to this command: the connection is done.
            link_.reset();
            return false;
        }
    }
}

}  // namespace qx
