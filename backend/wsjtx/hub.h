// The process-wide UDP hub: the socket WSJT-X, MSHV or JTDX send to, its
// reading task, and the numbered queue of events the page polls for.
// Sockets live in hub.cpp so that this header stays free of Asio.
#pragma once

#include "http/http.h"
#include "platform/wake.h"
#include "wsjtx/decoder.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qx {

// The listening socket and its reading task; defined in hub.cpp.
struct udpConn;

// A queued event; never changed once queued, so pollers may write it out
// after letting go of the hub's lock.
using sharedEvent = std::shared_ptr<const Event>;

inline constexpr std::size_t udpQueueMax = 500;

struct udpHub {
    std::mutex mu;                // guards every field below
    std::condition_variable cond; // broadcast when a listener is closed or a configuration starts
    wakeList wakes;               // woken on every new event: the waiting polls look again
    std::deque<sharedEvent> events;  // oldest first, at most udpQueueMax
    std::int64_t seq = 0;            // the number last handed out
    std::shared_ptr<udpConn> conn;   // the current listener, if any
    std::string host;                // as the page sent it
    int port = 0;
    bool enabled = false;
    // Datagrams from other computers are taken too (WSJT-X on another PC);
    // otherwise only this computer's own addresses may send.
    bool lan = false;
    std::string status = "UDP er ikke startet.";
    std::string lastErr;
    std::uint64_t gen = 0;  // bumped by every reconfiguration
    // Listeners taken out of the hub whose sockets are not closed yet; a new
    // listen waits for them, so the port an old socket held is free again.
    int closing = 0;

    udpHub() = default;
    // Closes the listener and waits for its reading task.
    ~udpHub();
    udpHub(const udpHub&) = delete;
    udpHub& operator=(const udpHub&) = delete;
};

// Closes the listener's socket and joins its reading task; the service's end.
void closeHub(udpHub& h);

// Numbers the event, queues it (dropping the oldest past udpQueueMax) and
// wakes every waiting poll.
void push(udpHub& h, Event ev);

// Closes, reopens or switches off the listener and pushes one "state" event,
// unless a newer configuration overtook this one.
void configure(udpHub& h, bool enabled, const std::string& host, int port);

// The "since" of a poll: a decimal integer, clamped to the 64-bit range;
// anything else reads as 0.
std::int64_t udpSince(std::string_view text);

// POST /api/udp/config and GET /api/udp/events.
void registerUdpRoutes(Router& router, const serviceInfo& info, udpHub& hub);

}  // namespace qx
