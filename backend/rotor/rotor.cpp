#include "rotor/rotor.h"

#include "rig/hamlib.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qx {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr std::string_view defaultHost = "127.0.0.1";
constexpr uint16_t defaultPort = 12000;
constexpr uint16_t defaultRotctldPort = 4533;

// A leading "+" is taken as the number's sign; from_chars itself knows only "-".
std::string_view dropPlus(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    return s;
}

std::optional<int64_t> readInt(std::string_view s) {
    s = dropPlus(s);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// The same look-up with a time limit as the rig link's (a name is resolved
// on a thread of its own that the request stops waiting for).
std::optional<std::string> resolve(const std::string& host, uint16_t port, std::chrono::milliseconds limit,
                                   std::vector<udp::endpoint>& out) {
    std::vector<std::string> addrs;
    std::string err = lookupHost(host, static_cast<int>(limit.count()), addrs);
    if (!err.empty()) return err;
    for (const auto& a : addrs) out.emplace_back(asio::ip::make_address(a), port);
    return std::nullopt;
}

}  // namespace

std::optional<double> readNumber(std::string_view s) {
    s = dropPlus(s);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string oneDecimal(double v) {
    v += 0.0;  // -0.0 becomes 0.0
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "0.0";
    std::string s(buf, end);
    return s == "-0.0" ? "0.0" : s;  // -0.04 rounds to a negative zero
}

std::string pstDatagram(std::string_view az, std::string_view el) {
    std::string d = "<PST><AZIMUTH>";
    d += az;
    d += "</AZIMUTH>";
    if (!el.empty()) {
        d += "<ELEVATION>";
        d += el;
        d += "</ELEVATION>";
    }
    d += "</PST>";
    return d;
}

std::string rotorAddress(std::string_view host, uint16_t port) {
    std::string h(host);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    return h + ":" + std::to_string(port);
}

std::optional<std::string> rotor(const std::string& az, const std::string& el, const std::string& host, uint16_t port,
                                 std::chrono::milliseconds lookupLimit) {
    std::string addr = rotorAddress(host, port);
    std::vector<udp::endpoint> eps;
    if (auto err = resolve(host, port, lookupLimit, eps)) return "dial udp " + addr + ": " + *err;

    // The first address that takes a connection is the one written to.
    asio::io_context io;
    udp::socket sock(io);
    boost::system::error_code ec;
    for (const auto& ep : eps) {
        boost::system::error_code ignored;
        if (sock.is_open()) sock.close(ignored);
        ec = {};
        sock.open(ep.protocol(), ec);
        if (!ec) sock.connect(ep, ec);
        if (!ec) break;
    }
    if (ec) {
        boost::system::error_code ignored;
        sock.close(ignored);
        return "dial udp " + addr + ": " + ec.message();
    }

    std::string d = pstDatagram(az, el);
    sock.send(asio::buffer(d), 0, ec);
    boost::system::error_code ignored;
    sock.close(ignored);
    if (ec) return "write udp " + addr + ": " + ec.message();
    return std::nullopt;
}

std::optional<std::string> rotctldTurn(double az, double el, const std::string& host, uint16_t port) {
    const std::string addr = daemonAddress(host, port);
    std::string err;
    auto c = hamlibConn::open(host, port, err);
    if (!c) return "rotctld " + addr + ": " + err;
    hamlibReply r;
    if (!c->command("P " + oneDecimal(az) + " " + oneDecimal(el), r, err)) return "rotctld " + addr + ": " + err;
    if (r.code != 0) return "rotctld " + addr + ": " + hamlibError(r.code);
    return std::nullopt;
}

std::optional<std::string> rotctldPosition(const std::string& host, uint16_t port, double& az, double& el) {
    const std::string addr = daemonAddress(host, port);
    std::string err;
    auto c = hamlibConn::open(host, port, err);
    if (!c) return "rotctld " + addr + ": " + err;
    hamlibReply r;
    if (!c->command("p", r, err)) return "rotctld " + addr + ": " + err;
    if (r.code != 0) return "rotctld " + addr + ": " + hamlibError(r.code);
    const std::string at = r.value("Azimuth"), et = r.value("Elevation");
    auto a = readNumber(at), e = readNumber(et);
    // Only a position a rotor can stand at: hamlib's rotators reach -180 to
    // 450 degrees of azimuth; no EME antenna looks below the horizon.
    if (!a || !e || !(*a >= -180 && *a <= 450) || !(*e >= -5 && *e <= 90))
        return "rotctld " + addr + ": unusable position (Azimuth \"" + at.substr(0, 24) + "\", Elevation \"" +
               et.substr(0, 24) + "\")";
    az = std::fmod(*a + 360.0, 360.0);
    el = std::max(0.0, *e);
    return std::nullopt;
}

namespace {

bool rotctldChosen(const Request& req) { return req.query("proto") == "rotctld"; }

// Host and port of the request; the chosen protocol's defaults where they
// are missing or unusable, and a port in the host field before the port's.
// `bad` tells why a host field cannot be read.
std::pair<std::string, uint16_t> rotorTarget(const Request& req, bool hamlib, std::string& bad) {
    std::string field = req.query("host");
    uint16_t port = hamlib ? defaultRotctldPort : defaultPort;
    if (auto p = readInt(req.query("port")); p && *p >= 1 && *p <= 65535) port = static_cast<uint16_t>(*p);
    std::string host(defaultHost);
    if (!field.empty()) {
        bad = splitHostPort(field, host, port);
        if (!bad.empty()) bad = "værtsfeltet \"" + field + "\": " + bad;
    }
    return {host, port};
}

}  // namespace

void registerRotorRoutes(Router& router, const serviceInfo& info) {
    router.add("/api/rotor", [info](const Request& req, Reply& r) {
        if (!isPost(req) || !guard(info, req, r)) return;
        auto az = readNumber(req.query("az"));
        if (!az || !(*az >= 0 && *az <= 360)) return textError(r, "bad az", 400);
        const bool hamlib = rotctldChosen(req);
        std::string bad;
        auto [host, port] = rotorTarget(req, hamlib, bad);
        if (!bad.empty()) return textError(r, bad, 400);
        auto e = readNumber(req.query("el"));
        if (hamlib) {
            // rotctld always takes both axes: a turn without an elevation
            // (toward a locator) lays the antenna on the horizon.
            double el = e && std::isfinite(*e) ? std::clamp(*e, 0.0, 90.0) : 0.0;
            if (auto err = rotctldTurn(*az, el, host, port)) return textError(r, *err, 502);
            return writeJSON(r, {{"ok", true}});
        }
        // An elevation out of its range is left out, not refused: the
        // azimuth alone still turns the antenna.
        std::string el;
        if (e && *e >= -5 && *e <= 90) el = oneDecimal(std::max(0.0, *e));
        if (auto err = rotor(oneDecimal(*az), el, host, port)) return textError(r, *err, 502);
        writeJSON(r, {{"ok", true}});
    });
    // PstRotator answers nothing; only rotctld can tell where the rotor is.
    router.add("/api/rotor/pos", [info](const Request& req, Reply& r) {
        if (!isPost(req) || !guard(info, req, r)) return;
        std::string bad;
        auto [host, port] = rotorTarget(req, true, bad);
        if (!bad.empty()) return textError(r, bad, 400);
        double az = 0, el = 0;
        if (auto err = rotctldPosition(host, port, az, el)) return textError(r, *err, 502);
        writeJSON(r, {{"az", az}, {"el", el}});
    });
}

}  // namespace qx
