// The process-wide UDP hub: the socket WSJT-X, MSHV or JTDX send to, its
// reading task, and the numbered queue of events the page polls for.
// Sockets live in hub.cpp so that this header stays free of Asio.
#pragma once

#include "http/http.h"
#include "platform/locking.h"
#include "platform/wake.h"
#include "wsjtx/decoder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// The listening socket and its reading task; defined in hub.cpp.
struct udpConn;

// A queued event; never changed once queued, so pollers may write it out
// after letting go of the hub's lock.
using sharedEvent = std::shared_ptr<const Event>;

inline constexpr std::size_t udpQueueMax = 500;

class udpHub;

// Closes the listener's socket and joins its reading task; the service's end.
void closeHub(udpHub& h);

// Numbers the event, queues it and wakes every waiting poll. Past
// udpQueueMax one older event goes: the oldest decode, else the oldest event
// that is no QSO (logged or ADIF), else the oldest. A busy band's decodes
// never push a logged QSO out.
void push(udpHub& h, Event ev);

// Closes, reopens or switches off the listener and pushes one "state" event,
// unless a newer configuration overtook this one.
void configure(udpHub& h, bool enabled, const std::string& host, int port);

// Sends datagrams to the address and port program `id`'s decodes came from,
// from the listening socket, and only when that sender is this computer or
// senders on the network are allowed. Empty on success, else the reason in
// Danish.
std::string sendToDecoder(udpHub& h, const std::string& id, const std::vector<std::string>& datagrams);

// What /api/udp/config answers, and what a poll takes.
struct udpConfigResult {
    std::string status;
    std::int64_t seq = 0;
};
struct udpEvents {
    std::int64_t seq = 0;             // the number last handed out
    std::vector<sharedEvent> events;  // oldest first
};

class udpHub {
public:
    udpHub() = default;
    // Closes the listener and waits for its reading task.
    ~udpHub();
    udpHub(const udpHub&) = delete;
    udpHub& operator=(const udpHub&) = delete;

    // The page's settings: who may send applies at once; the listener is
    // opened anew unless it runs with the same settings (after a failed
    // listen the same settings try again).
    udpConfigResult apply(bool enabled, const std::string& host, int port, bool lan) EXCLUDES(mu);
    // The events numbered after `since`; nothing while there are none and
    // `orNothing` is false. A client ahead of the hub (it saw an earlier run
    // of the backend) gets everything this run has.
    std::optional<udpEvents> eventsSince(std::int64_t since, bool orNothing) EXCLUDES(mu);
    std::string status() EXCLUDES(mu);
    // Woken on every new event: the waiting polls look again.
    wakeList& wakes() { return wakes_; }

private:
    friend void closeHub(udpHub& h);
    friend void push(udpHub& h, Event ev);
    friend void configure(udpHub& h, bool enabled, const std::string& host, int port);
    friend void readLoop(udpHub& h, udpConn& c, std::uint64_t gen);
    friend bool noteRefused(udpHub& h, std::uint64_t gen, const std::string& addr);
    friend std::string sendToDecoder(udpHub& h, const std::string& id, const std::vector<std::string>& datagrams);

    // The caller wakes `wakes_` after unlocking.
    void pushLocked(Event ev) REQUIRES(mu);

    mutex mu;
    std::condition_variable_any cond;  // broadcast when a listener is closed or a configuration starts
    wakeList wakes_;
    std::deque<sharedEvent> events GUARDED_BY(mu);  // oldest first, at most udpQueueMax
    std::int64_t seq GUARDED_BY(mu) = 0;            // the number last handed out
    std::shared_ptr<udpConn> conn GUARDED_BY(mu);   // the current listener, if any
    std::string host GUARDED_BY(mu);                // as the page sent it
    int port GUARDED_BY(mu) = 0;
    bool enabled GUARDED_BY(mu) = false;
    // Datagrams from other computers are taken too (WSJT-X on another PC);
    // otherwise only this computer's own addresses may send.
    bool lan GUARDED_BY(mu) = false;
    // Datagrams refused from the network since the rule last changed, the
    // sender last told of and when.
    static constexpr std::chrono::seconds refusedEvery{2};
    std::int64_t refused GUARDED_BY(mu) = 0;
    std::string refusedAddr GUARDED_BY(mu);
    std::chrono::steady_clock::time_point refusedTold GUARDED_BY(mu){};
    std::string status_ GUARDED_BY(mu) = "UDP er ikke startet.";
    std::string lastErr GUARDED_BY(mu);
    std::uint64_t gen GUARDED_BY(mu) = 0;  // bumped by every reconfiguration
    // Program id -> the address and port its decodes came from, to the
    // current listener: the one place requests to that program may go.
    std::map<std::string, std::pair<std::string, unsigned short>> decodeFrom GUARDED_BY(mu);
    // Listeners taken out of the hub whose sockets are not closed yet; a new
    // listen waits for them, so the port an old socket held is free again.
    int closing GUARDED_BY(mu) = 0;
};

// The "since" of a poll: a decimal integer, clamped to the 64-bit range;
// anything else reads as 0.
std::int64_t udpSince(std::string_view text);

// POST /api/udp/config, GET /api/udp/events and POST /api/udp/send. An
// events poll with nothing new answers after `pollWait`.
void registerUdpRoutes(Router& router, const serviceInfo& info, udpHub& hub, std::chrono::milliseconds pollWait);

}  // namespace qx
