#include "rig/hamlib.h"

#include <charconv>
#include <chrono>

namespace qx {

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

std::optional<hamlibReply> takeReply(std::string& buf) {
    hamlibReply r;
    std::size_t pos = 0;
    bool first = true;
    for (;;) {
        std::size_t nl = buf.find('\n', pos);
        if (nl == std::string::npos) return std::nullopt;
        std::string_view line = trim(std::string_view(buf).substr(pos, nl - pos));
        pos = nl + 1;
        if (line.substr(0, 5) == "RPRT ") {
            std::string_view num = trim(line.substr(5));
            int code = 0;
            auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), code);
            // An unreadable code is a protocol error, not a success.
            r.code = ec == std::errc() && end == num.data() + num.size() ? code : -8;
            buf.erase(0, pos);
            return r;
        }
        // The first line echoes the command ("get_freq:"); a command that
        // fails at once may answer with the RPRT line alone.
        if (first && !line.empty() && line.back() == ':') {
            first = false;
            continue;
        }
        first = false;
        if (line.empty()) continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) r.fields.emplace_back("", std::string(line));
        else r.fields.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
}

std::string hamlibError(int code) {
    switch (code) {
    case 0: return "ok";
    case -1: return "invalid parameter";
    case -2: return "invalid configuration";
    case -3: return "memory shortage";
    case -4: return "function not implemented";
    case -5: return "communication timed out";
    case -6: return "IO error";
    case -7: return "internal hamlib error";
    case -8: return "protocol error";
    case -9: return "command rejected by the radio";
    case -10: return "command performed, but arg truncated";
    case -11: return "function not available";
    case -12: return "VFO not targetable";
    case -13: return "error talking on the bus";
    case -14: return "collision on the bus";
    case -15: return "NULL RIG handle or invalid pointer parameter";
    case -16: return "invalid VFO";
    case -17: return "argument out of domain of func";
    default: return "error " + std::to_string(code);
    }
}

std::string daemonAddress(std::string_view host, unsigned short port) {
    std::string h(host);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(port);
}

std::unique_ptr<hamlibConn> hamlibConn::open(const std::string& host, unsigned short port, std::string& err) {
    auto link = platform::tcpConnect(host, port, hamlibConnectMs, err);
    if (!link) return nullptr;
    return std::unique_ptr<hamlibConn>(new hamlibConn(std::move(link)));
}

bool hamlibConn::command(const std::string& cmd, hamlibReply& reply, std::string& err) {
    if (!link_) {
        err = "not connected";
        return false;
    }
    if (!link_->send("+" + cmd + "\n", hamlibAnswerMs, err)) {
        link_.reset();
        return false;
    }
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(hamlibAnswerMs);
    for (;;) {
        if (auto r = takeReply(buf_)) {
            reply = std::move(*r);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0 || !link_->receive(buf_, static_cast<int>(left), err)) {
            if (left <= 0) err = "no answer within " + std::to_string(hamlibAnswerMs) + " ms";
            // What arrives later belongs to this command: the connection is done.
            link_.reset();
            return false;
        }
    }
}

}  // namespace qx
