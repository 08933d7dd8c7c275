// The page's two doors to the UDP hub: the listener settings and the long
// poll for events.
#include "wsjtx/hub.h"

#include <chrono>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace qx {

namespace {

using steady = std::chrono::steady_clock;

constexpr std::size_t configJsonLimit = 4096;
constexpr int defaultPort = 2237;
// A poll with nothing new answers after this long; the page then asks again.
constexpr auto pollDeadline = std::chrono::seconds(25);

struct udpSettings {
    bool enabled = false;
    std::string host;
    int port = 0;
    bool lan = false;
};

// One JSON object from the first 4,096 bytes of the body; what follows the
// object is not read. Nothing when it is not such an object or a known key
// has the wrong type.
std::optional<udpSettings> readSettings(const Request& req) {
    if (req.bodyTooLong) return std::nullopt;
    nlohmann::json j;
    try {
        std::istringstream in(req.body.substr(0, configJsonLimit));
        in >> j;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;

    udpSettings s;
    if (auto it = j.find("enabled"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        s.enabled = it->get<bool>();
    }
    if (auto it = j.find("lan"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        s.lan = it->get<bool>();
    }
    if (auto it = j.find("host"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        s.host = it->get<std::string>();
    }
    if (auto it = j.find("port"); it != j.end() && !it->is_null()) {
        if (it->is_number_unsigned()) {
            const auto v = it->get<std::uint64_t>();
            s.port = v <= 65535 ? static_cast<int>(v) : 0;
        } else if (it->is_number_integer()) {
            s.port = 0;  // negative
        } else {
            return std::nullopt;
        }
    }
    if (s.host.empty()) s.host = "127.0.0.1";
    if (s.port < 1 || s.port > 65535) s.port = defaultPort;
    return s;
}

}  // namespace

std::int64_t udpSince(std::string_view text) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    if (i == text.size()) return 0;
    std::int64_t v = 0;
    bool clamped = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        if (clamped) continue;  // the rest must still be digits
        const int d = c - '0';
        if (negative) {
            if (v < (lo + d) / 10) {
                v = lo;
                clamped = true;
            } else {
                v = v * 10 - d;
            }
        } else {
            if (v > (hi - d) / 10) {
                v = hi;
                clamped = true;
            } else {
                v = v * 10 + d;
            }
        }
    }
    return v;
}

void registerUdpRoutes(Router& router, const serviceInfo& info, udpHub& hub) {
    router.add("/api/udp/config", [info, &hub](const Request& req, Reply& rep) {
        if (!isPost(req) || !guard(info, req, rep)) return;
        const auto s = readSettings(req);
        if (!s) return textError(rep, "bad json", 400);

        const auto done = hub.apply(s->enabled, s->host, s->port, s->lan);
        writeJSON(rep, {{"ok", true}, {"status", done.status}, {"seq", done.seq}});
    });

    router.add("/api/udp/events", [info, &hub](const Request& req, Reply& rep) {
        if (!guard(info, req, rep)) return;
        const std::int64_t since = udpSince(req.query("since"));
        rep.later({steady::now() + pollDeadline, &hub.wakes(), [&hub, since](wakeReason why, Reply& r) {
            const bool mayWait = why == wakeReason::start || why == wakeReason::notified;
            const auto got = hub.eventsSince(since, !mayWait);
            if (!got) return false;
            nlohmann::json out = {{"seq", got->seq}, {"events", nullptr}};
            if (!got->events.empty()) {
                auto& list = out["events"] = nlohmann::json::array();
                for (const auto& e : got->events) list.push_back(*e);
            }
            writeJSON(r, out);
            return true;
        }});
    });
}

}  // namespace qx
