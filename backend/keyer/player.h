// The keying player: one record per process that owns the COM port's two
// lines and plays timelines of line states on a thread of its own.
//
// Every field of cwPlayer below `mu` is guarded by it. Requests and the
// playback thread are ordered by the generation counter `gen`: a thread runs
// only while the generation it was started with is current, so a playback
// that was stopped, replaced or whose port was reopened never touches the
// lines again. No thread is cancelled; a stopped one ends at its next look
// at the generation, and the service's end (cwShutdown) joins them all.
#pragma once

#include "platform/platform.h"
#include "platform/threads.h"
#include "platform/wake.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// The player's lock. Request handlers run at normal priority and take it
// briefly, also during a playback (the page polls the status every 12 ms);
// a handler preempted while holding it must not stall the real-time
// playback thread.
using playerMutex = platform::priorityMutex;
using playerLock = lockOf<playerMutex>;

// A playback whose page is gone is stopped, key up and PTT off: the page is
// counted as gone when no /api/cw-wait of it has been open for this long, or
// at once when the connection of an open one closes.
inline constexpr int64_t cwPageTimeoutMs = 2000;
// An open /api/cw-wait answers after this long even while the playback goes
// on; the page then asks again, which proves it is still there.
inline constexpr int64_t cwWaitCapMs = 10000;
// Lines that are not known to be idle are written idle again this often
// until the port takes it.
inline constexpr int64_t cwReleaseEveryMs = 20;
// A port closed while its lines are in doubt is held open this long for
// the release; then it is closed whatever the lines hold.
inline constexpr int64_t cwCloseHoldMs = 5000;

// One entry of a timeline: at T ms after the start set DTR to D and RTS to R
// (1 asserts, anything else clears).
struct cwEv {
    double T = 0;
    int64_t D = 0;
    int64_t R = 0;
};

// The player's notion of time. The real one is the monotonic clock; tests
// drive a clock of their own so that they see exact times whatever the load
// of the machine.
class cwClock {
public:
    virtual ~cwClock() = default;
    virtual int64_t now() = 0;           // nanoseconds, monotonic
    virtual void sleep(int64_t ns) = 0;  // blocks about `ns`
    virtual void yield() = 0;            // gives up the rest of the time slice
};
std::shared_ptr<cwClock> realClock();

// Starts `body` on a new detached system thread. With `realtime` the thread
// first asks for real-time scheduling and carries on at normal priority when
// the system refuses.
void startPlayerThread(std::function<void()> body, bool realtime);

enum class playResult { ok, noPort, finished };

struct cwStatus {
    bool busy = false;
    std::string err;
    double late = 0;
    bool open = false;
    std::string port;
    // False while the lines may hold the transmitter keyed: a port that is
    // open (or held for its release) with lines not known to be idle, or
    // one closed before they could be released.
    bool safe = true;
};
// The player lives for the whole service. Create it with std::make_shared:
// playback threads then keep it alive until they end, even when the service
// that owns it is torn down before them (as tests do). Its state is reached
// only through the operations below (cwOpen ... cwWaiter), each under `mu`.
class cwPlayer : public std::enable_shared_from_this<cwPlayer> {
public:
    // Set up before the first request.
    void setClock(std::shared_ptr<cwClock> c) { clock = std::move(c); }
    void setRealtime(bool on) { realtime = on; }
    // How a playback thread is started; null starts a system thread with
    // startPlayerThread. Tests replace it to run playbacks in their own thread.
    void setSpawn(std::function<void(std::function<void()>)> s) { spawn = std::move(s); }

    // Where the current (or last) playback stands, read under the lock.
    struct progress {
        int64_t start = 0;  // clock time it began
        int64_t next = 0;   // index of the next event to apply
    };
    progress playback() EXCLUDES(mu);

private:
    friend status cwOpen(cwPlayer&, const std::string&, int64_t, int64_t, const serialOpener&, int);
    friend void cwClose(cwPlayer&);
    friend playResult cwPlay(cwPlayer&, std::vector<cwEv>, bool);
    friend void cwStop(cwPlayer&, int64_t, int64_t, int);
    friend void cwShutdown(cwPlayer&);
    friend cwStatus cwGetStatus(cwPlayer&);
    friend class cwWaiter;

    // Set up before the first request; not guarded.
    std::shared_ptr<cwClock> clock = realClock();
    bool realtime = true;
    std::function<void(std::function<void()>)> spawn;
    // The playback and release threads started without `spawn`; the
    // service's end joins them.
    threadGroup threads;

    playerMutex mu;
    std::unique_ptr<platform::serialLines> port GUARDED_BY(mu);
    std::string name GUARDED_BY(mu);  // last port opened with success
    std::vector<cwEv> evs GUARDED_BY(mu);
    int64_t start GUARDED_BY(mu) = 0;  // clock time the current playback began
    // ns every later event is moved by: the lateness of late changes, and
    // the difference an extension at another speed makes.
    int64_t shift GUARDED_BY(mu) = 0;
    int64_t idx GUARDED_BY(mu) = 0;  // next event to apply
    // Clock time from which the next event can be played: the start, then
    // the time the event before it was due (moved by its lateness). An event
    // dated before it is played at once and is late only from here.
    int64_t ready GUARDED_BY(mu) = 0;
    bool busy GUARDED_BY(mu) = false;
    double late GUARDED_BY(mu) = 0;  // largest move of the current playback, ms
    std::string err GUARDED_BY(mu);  // text of the last failed line change
    int64_t gen GUARDED_BY(mu) = 0;
    int64_t curD GUARDED_BY(mu) = 0, curR GUARDED_BY(mu) = 0;    // levels last written (0 or 1); -1 = unknown
    int64_t idleD GUARDED_BY(mu) = 0, idleR GUARDED_BY(mu) = 0;  // key up and PTT off, as the page last named them
    // The line that holds PTT as the page named it: 0 none, 1 DTR, 2 RTS;
    // -1 not named, then taken from the playback's first event.
    int pttLine GUARDED_BY(mu) = -1;
    int learnedPtt GUARDED_BY(mu) = 0;      // as pttLine, taken from `evs` (learnPtt)
    bool releasing GUARDED_BY(mu) = false;  // a release thread runs
    bool closing GUARDED_BY(mu) = false;    // closed by request, held open for its release
    int64_t closeBy GUARDED_BY(mu) = 0;     // clock time a held port is closed anyway
    bool leftKeyed GUARDED_BY(mu) = false;  // a port was closed before its lines were released
    int watchers GUARDED_BY(mu) = 0;        // open /api/cw-wait requests
    int64_t seen GUARDED_BY(mu) = 0;        // clock time a page was last known to be there
    int64_t ended GUARDED_BY(mu) = 0;       // clock time the last playback ended; 0 = none yet
    // Woken whenever `busy` or `gen` changes: the open /api/cw-wait requests
    // look again.
    wakeList wakes;

    // Writes the levels when they differ from the last ones written or one
    // of those is unknown (always with `force`); a failed write leaves
    // unknown the lines it was to change. True when the port was asked to
    // change. `mu` held.
    bool apply(int64_t d, int64_t r, bool force = false) REQUIRES(mu);
    // The line that holds PTT: 1 DTR, 2 RTS, 0 none or not to be told.
    int pttOf() const REQUIRES(mu);
    // Sets learnedPtt from `evs` and the idle levels; called whenever one of
    // them changes, so that no line change looks through the list. `mu` held.
    void learnPtt() REQUIRES(mu);
    // Sets the lines to `d`, `r` with the key down only while PTT is on:
    // when both lines change, PTT comes on before the key goes down and the
    // key goes up before PTT goes off, each its own write. The first write
    // holds the other line where it is known to be, idle when not known, so
    // that no line is ever switched on on the way. True when the port was
    // asked to change. `mu` held.
    bool put(int64_t d, int64_t r, bool force) REQUIRES(mu);
    // Every way out of a playback: put() to the idle levels `d`, `r`. With
    // `force` they are written whatever the player believes the lines hold.
    // True when the lines are idle. `mu` held.
    bool toIdle(int64_t d, int64_t r, bool force) REQUIRES(mu);
    // When event `i` of the current list is due: its time, but not before
    // `ready`. `mu` held.
    int64_t dueOf(int64_t i) const REQUIRES(mu);
    // The lines are playing or known to be idle. `mu` held.
    bool safe() const REQUIRES(mu);
    // Starts the release thread unless the lines are safe or one runs.
    // `mu` held.
    void keepReleasing() REQUIRES(mu);
    // The release thread: writes the lines idle every cwReleaseEveryMs until
    // they are, while a port is open and no playback runs.
    void releaseLoop() EXCLUDES(mu);
    // Closes the port now. `mu` held.
    void closePort() REQUIRES(mu);
    // Ends the current playback: a new generation, not busy, waiters woken.
    // `mu` held.
    void end() REQUIRES(mu);
    // The body of a playback thread started with generation `g`.
    void run(int64_t g) EXCLUDES(mu);
    // Runs `body` as `spawn` or a system thread says; false when no thread
    // could be started, with the reason in `why` when given.
    bool launch(std::function<void()> body, bool realtime, std::string* why);
    // A shared owner for a thread to hold; a player not owned by a
    // shared_ptr is one that lives for the process.
    std::shared_ptr<cwPlayer> keepAlive();
};

// "com7 " -> "COM7"; nullopt unless it is COM and one to three digits.
std::optional<std::string> cwPortName(std::string_view raw);

// Reads a timeline: the first JSON value of `body`, which must be an array of
// objects with a number "t" and integers "d" and "r" (missing or null = 0).
// False for anything else and for an empty list.
bool readTimeline(std::string_view body, std::vector<cwEv>& out);

// The five operations behind the routes; each holds `mu` for its whole work.
// cwOpen closes any open port and stops any playback first; a failure
// carries the system's text.
// `ptt` names the line that holds PTT (see pttLine; -1 = not named).
status cwOpen(cwPlayer& p, const std::string& name, int64_t d, int64_t r, const serialOpener& open, int ptt = -1);
void cwClose(cwPlayer& p);
playResult cwPlay(cwPlayer& p, std::vector<cwEv> evs, bool extend);
// `ptt` as for cwOpen; -1 keeps what is known.
void cwStop(cwPlayer& p, int64_t d, int64_t r, int ptt = -1);

// The service's end: the playback stops, the lines are written idle whatever
// the player believes (key up, then PTT off), the port closes, and every
// thread of the player is joined.
void cwShutdown(cwPlayer& p);

cwStatus cwGetStatus(cwPlayer& p);

// The page's long poll, one open /api/cw-wait. While it exists the page
// counts as present. With `pauseMs` >= 0 it waits that long (a pause the
// page's throttled timers must not measure), counted with `fromEnd` from the
// moment the last playback ended (PTT off), so that the page's own delays do
// not lengthen it; otherwise it waits until the playback that is current at
// its start ends, or for at most cwWaitCapMs. Nothing blocks: the caller looks
// again whenever the player's `wakes` are woken and at the deadline.
class cwWaiter {
public:
    cwWaiter(cwPlayer& p, double pauseMs, bool fromEnd = false);
    ~cwWaiter();
    cwWaiter(const cwWaiter&) = delete;
    cwWaiter& operator=(const cwWaiter&) = delete;

    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    wakeList& wakes() { return p_.wakes; }
    // The status once the wait is over, nothing while it goes on. The wait is
    // over at `deadline` and `gone` whatever the player does; a client gone
    // also stops a playback of the same generation, key up and PTT off.
    std::optional<cwStatus> look(wakeReason why);

private:
    cwPlayer& p_;
    bool pause_;
    std::chrono::steady_clock::time_point deadline_;
    int64_t gen_ = 0;
    bool counted_ = false;
};

}  // namespace qx
