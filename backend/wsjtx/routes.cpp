// The page's doors to the UDP hub: the listener settings, the long poll for
// events, and the requests (Reply, Highlight Callsign) the page sends to the
// program whose decodes it shows.
#include "wsjtx/hub.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace qx {

namespace {

using steady = std::chrono::steady_clock;

// A longer object is cut at this length and then fails to parse.
constexpr std::size_t configJsonLimit = 4096;
constexpr std::size_t sendBodyLimit = 65536;
// A period's calls at the most: a busy band decodes up to 100 at once.
constexpr std::size_t highlightsMax = 200;
// Counted in bytes of UTF-8, not in characters.
constexpr std::size_t textMax = 256;
constexpr int defaultPort = 2237;

// An empty host and port 0 stand for "not given" until readSettings puts in the defaults at its
// end.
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
    // A null value counts as an absent key here and for the keys below, so the default stays.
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
        // The unsigned test must come first, since is_number_integer is also true for unsigned
        // values. Reading 64 bits keeps a huge port from wrapping into the valid range: 70000
        // becomes 0 and then the default port. A fraction such as 2237.5 is a wrong type and
        // refuses the whole request.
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

// "#rrggbb" as a colour; null or absent is the invalid colour that clears a
// mark. False for anything else.
bool readColour(const nlohmann::json& j, const char* key, std::optional<rgb>& out) {
    const auto it = j.find(key);
    // Cleared before any check, so a refused or absent colour never leaves an earlier value in
    // `out`.
    out.reset();
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    const auto& t = it->get_ref<const std::string&>();
    if (t.size() != 7 || t[0] != '#') return false;
    unsigned v[3];
    for (int i = 0; i < 3; ++i) {
        unsigned x = 0;
        for (int k = 1; k <= 2; ++k) {
            // Channel i has its two digits at 1 + 2i and 2 + 2i. In "#C02030" the first pair is C
            // and 0, so x goes 12, then 12 * 16 + 0 = 192.
            const char c = t[static_cast<std::size_t>(1 + 2 * i + k - 1)];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            x = x * 16 + static_cast<unsigned>(d);
        }
        v[i] = x;
    }
    out = rgb{static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[2])};
    return true;
}

// An empty text passes, so a caller that needs content must test for it. `out` is already
// overwritten when the length is refused; use it only after true.
bool shortText(const nlohmann::json& j, const char* key, std::string& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return out.size() <= textMax;
}

// Reads a whole number only if T can hold it, so nothing is truncated by the cast. The two signs
// are checked apart because a uint64 above the int64 maximum would turn negative in a signed
// comparison. For a 32-bit unsigned T, 4294967296 fails in the first branch and -1 in the second;
// 2.0 is refused as not an integer.
template <typename T>
bool integer(const nlohmann::json& j, const char* key, T& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    const auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(v);
    return true;
}

// The datagrams a send request asks for, or nothing when it is malformed:
//   {"id": program, "reply": {time, snr, dt, df, mode, message, lowconf}}
//   {"id": program, "highlight": [{"call", "bg", "fg"}, ...]}
std::optional<std::pair<std::string, std::vector<std::string>>> readSend(const Request& req) {
    if (req.bodyTooLong) return std::nullopt;
    // With exceptions off, a parse error gives a discarded value, which is not an object and so
    // fails the next test. Unlike the settings, the whole body must be one JSON value.
    const auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    std::string id;
    if (!shortText(j, "id", id)) return std::nullopt;
    std::vector<std::string> out;
    // When both keys are present the reply is taken and "highlight" is not looked at.
    if (const auto r = j.find("reply"); r != j.end()) {
        if (!r->is_object()) return std::nullopt;
        decodeFields d;
        if (!integer(*r, "time", d.time) || !integer(*r, "snr", d.snr) || !integer(*r, "df", d.df) ||
            !shortText(*r, "mode", d.mode) || !shortText(*r, "message", d.message))
            return std::nullopt;
        // Any JSON number will do for dt, a whole one too: 2 is read as 2.0.
        const auto dt = r->find("dt");
        if (dt == r->end() || !dt->is_number()) return std::nullopt;
        d.dt = dt->get<double>();
        if (const auto lc = r->find("lowconf"); lc != r->end()) {
            if (!lc->is_boolean()) return std::nullopt;
            d.lowConfidence = lc->get<bool>();
        }
        out.push_back(writeReply(id, d));
    } else if (const auto h = j.find("highlight"); h != j.end()) {
        if (!h->is_array() || h->empty() || h->size() > highlightsMax) return std::nullopt;
        // One bad entry refuses the whole list. Nothing has been sent by then, since this function
        // only builds the datagrams, one per entry and in the order given.
        for (const auto& m : *h) {
            std::string call;
            std::optional<rgb> bg, fg;
            if (!m.is_object() || !shortText(m, "call", call) || call.empty() || !readColour(m, "bg", bg) ||
                !readColour(m, "fg", fg))
                return std::nullopt;
            out.push_back(writeHighlight(id, call, bg, fg));
        }
    } else {
        return std::nullopt;
    }
    return std::make_pair(std::move(id), std::move(out));
}

}  // namespace

// Reads a decimal number with an optional sign. Empty text, a lone sign or any other character
// gives 0, so "12x" is 0 and not 12; a number out of range is clamped to the nearest int64 limit.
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
            // Tested before multiplying, because signed overflow is undefined. Negative numbers
            // are built downwards, since the lowest value has no positive counterpart. With v =
            // -922337203685477580, a last digit 8 reaches the minimum exactly, while 9 clamps.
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

// The handlers keep a reference to `hub`, which must outlive them, but their own copy of `info`.
void registerUdpRoutes(Router& router, const serviceInfo& info, udpHub& hub, std::chrono::milliseconds pollWait) {
    router.add("/api/udp/config", [info, &hub](const Request& req, Reply& rep) {
        if (!isPost(req) || !guard(info, req, rep)) return;
        const auto s = readSettings(req);
        if (!s) return textError(rep, "bad json", 400);

        // The seq in the answer gives the page a starting point for its event poll, as `since`.
        const auto done = hub.apply(s->enabled, s->host, s->port, s->lan);
        writeJSON(rep, {{"ok", true}, {"status", done.status}, {"seq", done.seq}});
    });

    router.add("/api/udp/events", [info, &hub, pollWait](const Request& req, Reply& rep) {
        if (!guard(info, req, rep)) return;
        const std::int64_t since = udpSince(req.query("since"));
        // Answers a long poll. At the start and on a notification the hub may have nothing yet;
        // the callback then returns false with no reply written. For any other wake reason, such
        // as the deadline, it tells the hub not to hold back. `since` is captured by value because
        // the callback can run after this handler has returned.
        rep.later({steady::now() + pollWait, &hub.wakes(), [&hub, since](wakeReason why, Reply& r) {
                       const bool mayWait = why == wakeReason::start || why == wakeReason::notified;
                       const auto got = hub.eventsSince(since, !mayWait);
                       if (!got) return false;
                       // "events" stays null, not an empty array, when there is nothing new, so a
                       // client must accept both forms.
                       nlohmann::json out = {{"seq", got->seq}, {"events", nullptr}};
                       if (!got->events.empty()) {
                           auto& list = out["events"] = nlohmann::json::array();
                           for (const auto& e : got->events) list.push_back(*e);
                       }
                       writeJSON(r, out);
                       return true;
                   }});
    });

    router.add(
        "/api/udp/send",
        [info, &hub](const Request& req, Reply& rep) {
            if (!isPost(req) || !guard(info, req, rep)) return;
            const auto s = readSend(req);
            if (!s) return textError(rep, "bad json", 400);
            const std::string err = sendToDecoder(hub, s->first, s->second);
            // A malformed request gets 400 above; a well-formed one that could not be passed on
            // gets 409 with the reason as text. On success "sent" counts datagrams: 1 for a reply,
            // the number of entries for a highlight.
            if (!err.empty()) {
                writeJSON(rep, {{"ok", false}, {"error", err}});
                rep.status = 409;
                return;
            }
            writeJSON(rep, {{"ok", true}, {"sent", s->second.size()}});
        },
        sendBodyLimit);
}

}  // namespace qx
