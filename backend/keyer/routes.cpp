#include "keyer/routes.h"

#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <utility>

namespace qx {

namespace {

// The page never sends a timeline near this size; a larger body is refused
// unread.
constexpr std::size_t timelineLimit = 4 << 20;

void writeStatus(Reply& r, const cwStatus& s) {
    writeJSON(
        r, {{"busy", s.busy}, {"err", s.err}, {"late", s.late}, {"open", s.open}, {"port", s.port}, {"safe", s.safe}});
}

// The line that holds PTT: ptt=dtr or ptt=rts, ptt=none for none; anything
// else leaves it unnamed.
int pttQuery(const Request& req) {
    std::string v = req.query("ptt");
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (v == "none") return 0;
    if (v == "dtr") return 1;
    if (v == "rts") return 2;
    return -1;
}

}  // namespace

int64_t qInt(const Request& req, std::string_view key) {
    std::string v = req.query(key);
    std::string_view s(v);
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return 0;
    }
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return 0;  // also out of range
    return n != 0 ? 1 : 0;
}

void registerKeyerRoutes(Router& router, const serviceInfo& info, cwPlayer& player, serialOpener open) {
    cwPlayer* p = &player;

    router.add("/api/cw-open", [p, info, open](const Request& req, Reply& r) {
        if (!isPost(req) || !guard(info, req, r)) return;
        auto name = cwPortName(req.query("port"));
        if (!name) return textError(r, "ugyldigt portnavn", 400);
        status opened = cwOpen(*p, *name, qInt(req, "d"), qInt(req, "r"), open, pttQuery(req));
        if (!opened) return textError(r, opened.text(), 500);
        writeJSON(r, {{"ok", true}, {"port", *name}});
    });

    router.add("/api/cw-close", [p, info](const Request& req, Reply& r) {
        if (!isPost(req) || !guard(info, req, r)) return;
        cwClose(*p);
        writeJSON(r, {{"ok", true}});
    });

    router.add(
        "/api/cw-play",
        [p, info](const Request& req, Reply& r) {
            if (!isPost(req) || !guard(info, req, r)) return;
            std::vector<cwEv> evs;
            if (req.bodyTooLong || !readTimeline(req.body, evs)) return textError(r, "bad timeline", 400);
            switch (cwPlay(*p, std::move(evs), req.query("extend") == "1")) {
                case playResult::noPort:
                    return textError(r, "ingen port", 409);
                case playResult::finished:
                    return textError(r, "færdig", 409);
                case playResult::ok:
                    break;
            }
            writeJSON(r, {{"ok", true}});
        },
        timelineLimit);

    router.add("/api/cw-stop", [p, info](const Request& req, Reply& r) {
        if (!isPost(req) || !guard(info, req, r)) return;
        cwStop(*p, qInt(req, "d"), qInt(req, "r"), pttQuery(req));
        writeJSON(r, {{"ok", true}});
    });

    router.add("/api/cw-status", [p, info](const Request& req, Reply& r) {
        if (!guard(info, req, r)) return;
        writeStatus(r, cwGetStatus(*p));
    });

    // The page keeps one of these open while it sends: its connection closing
    // is how the player learns that the page is gone. `pause` (ms) makes it a
    // timer the browser cannot throttle; with from=end it counts from the end
    // of the last playback.
    router.add("/api/cw-wait", [p, info](const Request& req, Reply& r) {
        if (!isPost(req) || !guard(info, req, r)) return;
        double pause = -1;
        std::string v = req.query("pause");
        if (!v.empty()) {
            char* end = nullptr;
            double x = std::strtod(v.c_str(), &end);
            if (end != v.c_str() + v.size() || !(x >= 0)) return textError(r, "bad pause", 400);
            pause = x;
        }
        auto w = std::make_shared<cwWaiter>(*p, pause, req.query("from") == "end");
        r.later({w->deadline(), &w->wakes(), [w](wakeReason why, Reply& rep) {
                     auto s = w->look(why);
                     if (!s) return false;
                     writeStatus(rep, *s);
                     return true;
                 }});
    });
}

}  // namespace qx
