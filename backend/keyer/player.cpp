#include "keyer/player.h"

#include "http/http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <sstream>
#include <thread>

namespace qx {

namespace {

constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64min = std::numeric_limits<int64_t>::min();

int64_t satAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? i64max : i64min;
    return r;
}

int64_t satSub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? i64max : i64min;
    return r;
}

// Milliseconds to nanoseconds, truncated toward zero. A page never sends
// times beyond int64 nanoseconds (292 years), but a request may, and the
// conversion of such a double is undefined: it saturates instead.
int64_t msToNs(double ms) {
    double ns = ms * 1e6;
    if (!(ns < 9.2e18)) return ns > 0 ? i64max : 0;  // NaN cannot come from JSON
    if (ns <= -9.2e18) return i64min;
    return static_cast<int64_t>(ns);
}

class steadyClock final : public cwClock {
public:
    int64_t now() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleep(int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
    void yield() override { std::this_thread::yield(); }
};

}  // namespace

std::shared_ptr<cwClock> realClock() {
    static const std::shared_ptr<cwClock> clock = std::make_shared<steadyClock>();
    return clock;
}

void startPlayerThread(std::function<void()> body, bool realtime) {
    std::thread([body = std::move(body), realtime] {
        // Preempted while it waits for its next event, a playback thread
        // would be late by a whole scheduling period on a busy machine.
        if (realtime) platform::timeCriticalThread();
        body();
    }).detach();
}

namespace {

int64_t level(int64_t v) { return v == 1 ? 1 : 0; }

}  // namespace

bool cwPlayer::apply(int64_t d, int64_t r, bool force) {
    d = level(d);
    r = level(r);
    if (!port || (!force && d == curD && r == curR)) return false;
    if (status s = port->Set(d == 1, r == 1)) {
        curD = d;
        curR = r;
    } else {
        // Whether the port took a line that was to change before it failed
        // is not known: the next change, and every way out, writes it again.
        // A line written at its known level keeps that level either way.
        err = s.text();
        if (curD != d) curD = -1;
        if (curR != r) curR = -1;
    }
    return true;
}

void cwPlayer::learnPtt() {
    // The line the list moves away from idle first, alone, holds PTT (the
    // page's timelines switch PTT on before the first mark).
    learnedPtt = 0;
    for (const cwEv& e : evs) {
        bool md = level(e.D) != level(idleD), mr = level(e.R) != level(idleR);
        if (!md && !mr) continue;
        if (md != mr) learnedPtt = md ? 1 : 2;
        return;
    }
}

int cwPlayer::pttOf() const { return pttLine >= 0 ? pttLine : learnedPtt; }

bool cwPlayer::put(int64_t d, int64_t r, bool force) {
    d = level(d);
    r = level(r);
    if (!port) return false;
    bool asked = false;
    if (int ptt = pttOf()) {
        // Set() writes DTR before RTS: with PTT on DTR one write of both
        // would drop PTT under a key that is still down, or key before PTT.
        const bool pttDtr = ptt == 1;
        const int64_t keyIdle = level(pttDtr ? idleR : idleD);
        const int64_t keyTo = pttDtr ? r : d, pttTo = pttDtr ? d : r;
        const int64_t keyNow = pttDtr ? curR : curD, pttNow = pttDtr ? curD : curR;
        const int64_t keyHold = keyNow >= 0 ? keyNow : keyIdle;
        const int64_t pttHold = pttNow >= 0 ? pttNow : level(pttDtr ? idleD : idleR);
        int64_t keyFirst = keyTo, pttFirst = pttHold;
        if (keyTo != keyIdle) {
            keyFirst = keyHold;
            pttFirst = pttTo;
        }
        if (keyFirst != keyTo || pttFirst != pttTo) {
            int64_t fd = pttDtr ? pttFirst : keyFirst, fr = pttDtr ? keyFirst : pttFirst;
            asked = apply(fd, fr, force);
            // Not through: the second line waits for a later try.
            if (curD != fd || curR != fr) return asked;
        }
    }
    return apply(d, r, force) || asked;
}

bool cwPlayer::toIdle(int64_t d, int64_t r, bool force) {
    put(d, r, force);
    return curD == level(d) && curR == level(r);
}

int64_t cwPlayer::dueOf(int64_t i) const {
    return std::max(satAdd(satAdd(start, shift), msToNs(evs[static_cast<size_t>(i)].T)), ready);
}

bool cwPlayer::safe() const {
    if (!port) return !leftKeyed;
    if (busy) return true;
    return curD == level(idleD) && curR == level(idleR);
}

void cwPlayer::closePort() {
    if (port) {
        port->Close();
        port.reset();
    }
    closing = false;
}

bool cwPlayer::launch(std::function<void()> body, bool realtime, std::string* why) {
    try {
        if (spawn) {
            spawn(std::move(body));
            return true;
        }
        return threads.start(
            [body = std::move(body), realtime] {
                // As in startPlayerThread.
                if (realtime) platform::timeCriticalThread();
                body();
            },
            why);
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return false;
    }
}

std::shared_ptr<cwPlayer> cwPlayer::keepAlive() {
    std::shared_ptr<cwPlayer> self = weak_from_this().lock();
    if (!self) self = std::shared_ptr<cwPlayer>(std::shared_ptr<cwPlayer>(), this);
    return self;
}

cwPlayer::progress cwPlayer::playback() {
    playerLock lk(mu);
    return progress{start, idx};
}

void cwPlayer::keepReleasing() {
    if (closing && safe()) closePort();
    if (releasing || !port || safe()) return;
    std::shared_ptr<cwPlayer> self = keepAlive();
    releasing = true;
    // Without a thread the next request that touches the lines tries again.
    if (!launch([self] { self->releaseLoop(); }, false, nullptr)) releasing = false;
}

void cwPlayer::releaseLoop() {
    for (;;) {
        clock->sleep(cwReleaseEveryMs * 1'000'000);
        playerLock lk(mu);
        // A playback owns the lines; its end starts a release again if needed.
        if (!port || busy) {
            releasing = false;
            return;
        }
        if (!safe()) toIdle(idleD, idleR, false);
        if (safe() || (closing && clock->now() >= closeBy)) {
            if (closing) {
                leftKeyed = !safe();
                closePort();
            }
            releasing = false;
            return;
        }
    }
}

void cwPlayer::end() {
    ++gen;
    if (busy) ended = clock->now();
    busy = false;
    wakes.wakeAll();
}

void cwPlayer::run(int64_t g) {
    const int64_t pageTimeout = cwPageTimeoutMs * 1'000'000;
    const int64_t lookEvery = 250'000'000;
    for (;;) {
        int64_t due, wake;
        {
            playerLock lk(mu);
            if (gen != g) return;
            if (idx >= static_cast<int64_t>(evs.size())) {
                busy = false;
                ended = clock->now();
                // Whatever the last event held (a timeline from elsewhere,
                // an extension shorter than what was played, a change that
                // failed): no playback ends with the transmitter keyed.
                toIdle(idleD, idleR, false);
                keepReleasing();
                wakes.wakeAll();
                return;
            }
            due = dueOf(idx);
            int64_t now = clock->now();
            // A long wait is cut into pieces, so that a page that stops
            // waiting during it is noticed in time.
            wake = std::min(due, satAdd(now, lookEvery));
            if (watchers == 0) {
                int64_t gone = satAdd(seen, pageTimeout);
                if (now >= gone) {
                    end();
                    toIdle(idleD, idleR, true);
                    keepReleasing();
                    return;
                }
                wake = std::min(wake, gone);
            }
        }
        if (wake < due) {
            int64_t rest = satSub(wake, clock->now());
            if (rest > 0) clock->sleep(rest);
            continue;
        }
        // Sleep to about 2 ms before the due time, then give up the processor
        // until it has come: a sleep alone ends up to a timer tick late, a
        // spin alone would burn a core for the whole playback.
        int64_t remaining = satSub(due, clock->now());
        if (remaining > 3'000'000) clock->sleep(remaining - 2'000'000);
        while (clock->now() < due) clock->yield();

        playerLock lk(mu);
        if (gen != g) return;
        if (idx < static_cast<int64_t>(evs.size())) {
            // Whatever stands at idx now: an extension may have replaced the
            // list while this thread waited.
            due = dueOf(idx);
            int64_t now = clock->now();
            if (now < due) continue;
            int64_t lateNs = satSub(now, due);
            bool changed = put(evs[idx].D, evs[idx].R, false);
            ++idx;
            ready = due;
            if (changed && (curD < 0 || curR < 0)) {
                // The port refused a change: what it keys now is not known,
                // and the rest of the sending would be garbled anyway. The
                // playback ends and the lines are released until they are.
                end();
                toIdle(idleD, idleR, false);
                keepReleasing();
                return;
            }
            if (changed && lateNs > 0) {
                // Everything after a late change moves with it, so that no
                // lead-in, mark or gap is played shorter than the timeline.
                shift = satAdd(shift, lateNs);
                ready = satAdd(ready, lateNs);
                double lateMs = static_cast<double>(lateNs) / 1e6;
                if (lateMs > late) late = lateMs;
            }
        }
    }
}

std::optional<std::string> cwPortName(std::string_view raw) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    auto b = raw.find_first_not_of(blanks);
    if (b == std::string_view::npos) return std::nullopt;
    raw = raw.substr(b, raw.find_last_not_of(blanks) - b + 1);
    std::string s(raw);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (s.size() < 4 || s.size() > 6 || s.compare(0, 3, "COM") != 0) return std::nullopt;
    for (size_t i = 3; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    return s;
}

bool readTimeline(std::string_view body, std::vector<cwEv>& out) {
    out.clear();
    nlohmann::json j;
    try {
        // The stream reader takes the first value and leaves what follows.
        std::istringstream in{std::string(body)};
        in >> j;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    if (j.is_null()) return false;
    if (!j.is_array()) return false;

    auto integer = [](const nlohmann::json& v, int64_t& to) {
        if (v.is_null()) return true;
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() > static_cast<uint64_t>(i64max)) return false;
            to = static_cast<int64_t>(v.get<uint64_t>());
            return true;
        }
        if (v.is_number_integer()) {
            to = v.get<int64_t>();
            return true;
        }
        return false;
    };

    out.reserve(j.size());
    for (const auto& e : j) {
        cwEv ev;
        if (e.is_object()) {
            if (auto it = e.find("t"); it != e.end() && !it->is_null()) {
                if (!it->is_number()) return false;
                ev.T = it->get<double>();
            }
            if (auto it = e.find("d"); it != e.end() && !integer(*it, ev.D)) return false;
            if (auto it = e.find("r"); it != e.end() && !integer(*it, ev.R)) return false;
        } else if (!e.is_null()) {
            return false;
        }
        out.push_back(ev);
    }
    return !out.empty();
}

status cwOpen(cwPlayer& p, const std::string& name, int64_t d, int64_t r, const serialOpener& open, int ptt) {
    playerLock lk(p.mu);
    p.end();
    std::string was = p.name;
    if (p.port) {
        // Leaving a playback, or lines in doubt, on the old port: idle first.
        p.toIdle(p.idleD, p.idleR, false);
        if (!p.safe()) p.leftKeyed = true;
        p.closePort();
    }
    std::string e;
    auto port = open ? open(name, e) : platform::openSerial(name, e);
    if (!port) return status::fail(e);
    p.port = std::move(port);
    p.name = name;
    p.err.clear();
    // Unknown levels: the idle state below is written whatever it is.
    p.curD = p.curR = -1;
    p.evs.clear();
    p.idleD = level(d);
    p.idleR = level(r);
    p.pttLine = ptt;
    p.learnPtt();
    // A fresh port: nothing of this program keys it yet, so both lines are
    // written at once.
    p.apply(d, r);
    if (name == was && p.curD >= 0) p.leftKeyed = false;
    p.keepReleasing();
    return {};
}

void cwClose(cwPlayer& p) {
    playerLock lk(p.mu);
    p.end();
    if (!p.port) return;
    p.toIdle(p.idleD, p.idleR, false);
    if (p.safe()) return p.closePort();
    // Closing does not release the lines on every system: the port is held
    // for the release for a while, out of the page's sight.
    p.closing = true;
    p.closeBy = satAdd(p.clock->now(), cwCloseHoldMs * 1'000'000);
    p.keepReleasing();
}

playResult cwPlay(cwPlayer& p, std::vector<cwEv> evs, bool extend) {
    playerLock lk(p.mu);
    if (!p.port || p.closing) return playResult::noPort;
    if (extend) {
        if (!p.busy) return playResult::finished;
        // The page sends the whole text again, built at the speed set now:
        // the running thread goes on from the same index, and what it plays
        // next is the list's event there. The element now playing keeps the
        // end it had; the new list's times count from that end, so a change
        // of speed neither holds the line for the difference nor plays the
        // rest at once.
        const auto n = static_cast<int64_t>(evs.size());
        if (p.idx < n) {
            const auto had = static_cast<int64_t>(p.evs.size());
            const int64_t newAt = msToNs(evs[static_cast<size_t>(p.idx)].T);
            if (p.idx < had)
                p.shift = satAdd(p.shift, satSub(msToNs(p.evs[static_cast<size_t>(p.idx)].T), newAt));
            else  // the last event is played; the thread has yet to end
                p.shift = satSub(satSub(std::max(p.ready, p.clock->now()), p.start), newAt);
        }
        p.evs = std::move(evs);
        p.learnPtt();
        return playResult::ok;
    }
    p.end();
    int64_t g = p.gen;
    p.evs = std::move(evs);
    p.learnPtt();
    p.idx = 0;
    p.start = p.clock->now();
    p.shift = 0;
    p.ready = p.start;
    p.seen = p.start;
    p.busy = true;
    p.late = 0;
    p.err.clear();

    std::shared_ptr<cwPlayer> self = p.keepAlive();
    std::string why;
    if (!p.launch([self, g] { self->run(g); }, p.realtime, &why)) {
        // No thread (the system is out of them): nothing will play, and the
        // page must not wait for a playback that never ends.
        p.busy = false;
        p.err = why;
        p.toIdle(p.idleD, p.idleR, false);
        p.keepReleasing();
    }
    return playResult::ok;
}

void cwStop(cwPlayer& p, int64_t d, int64_t r, int ptt) {
    playerLock lk(p.mu);
    p.end();
    p.idleD = level(d);
    p.idleR = level(r);
    if (ptt >= 0) p.pttLine = ptt;
    p.learnPtt();
    // Whatever the player believes: a change it thinks done may never have
    // reached the port.
    p.toIdle(d, r, true);
    p.keepReleasing();
}

void cwShutdown(cwPlayer& p) {
    {
        playerLock lk(p.mu);
        p.end();
        if (p.port) {
            p.toIdle(p.idleD, p.idleR, true);
            p.closePort();
        }
    }
    p.threads.joinAll();
}

cwStatus cwGetStatus(cwPlayer& p) {
    playerLock lk(p.mu);
    return cwStatus{p.busy, p.err, p.late, p.port != nullptr && !p.closing, p.name, p.safe()};
}

cwWaiter::cwWaiter(cwPlayer& p, double pauseMs, bool fromEnd) : p_(p), pause_(pauseMs >= 0) {
    using steady = std::chrono::steady_clock;
    playerLock lk(p.mu);
    deadline_ = steady::now() + std::chrono::milliseconds(cwWaitCapMs);
    if (pause_) {
        int64_t ns = static_cast<int64_t>(std::min(pauseMs, 1e9) * 1e6);
        // Already gone by since the end: only the rest is left.
        if (fromEnd && !p.busy && p.ended != 0) ns = std::max<int64_t>(0, satSub(satAdd(p.ended, ns), p.clock->now()));
        deadline_ = steady::now() + std::chrono::nanoseconds(ns);
    }
    gen_ = p.gen;
    ++p.watchers;
    counted_ = true;
}

cwWaiter::~cwWaiter() {
    if (!counted_) return;
    playerLock lk(p_.mu);
    --p_.watchers;
    p_.seen = p_.clock->now();
}

std::optional<cwStatus> cwWaiter::look(wakeReason why) {
    playerLock lk(p_.mu);
    if (!counted_) return std::nullopt;
    const bool over = why == wakeReason::deadline || why == wakeReason::gone ||
                      std::chrono::steady_clock::now() >= deadline_ || (!pause_ && (p_.gen != gen_ || !p_.busy));
    if (!over) return std::nullopt;
    --p_.watchers;
    counted_ = false;
    p_.seen = p_.clock->now();
    if (why == wakeReason::gone && p_.gen == gen_ && p_.busy) {
        p_.end();
        p_.toIdle(p_.idleD, p_.idleR, true);
        p_.keepReleasing();
    }
    return cwStatus{p_.busy, p_.err, p_.late, p_.port != nullptr && !p_.closing, p_.name, p_.safe()};
}

}  // namespace qx
