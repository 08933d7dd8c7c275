// The radio through hamlib's rigctld: one connection, frequency and mode read
// on an interval by a thread of its own, and the last reading and the link's
// state kept for the page to fetch (/api/rig/config, /api/rig/state).
#pragma once

#include "http/http.h"
#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qx {

struct rigConfig {
    bool enabled = false;
    std::string host = "127.0.0.1";
    unsigned short port = 4532;
    int intervalMs = 1000;  // 500..5000
    std::string bad;        // why the host field cannot be used; "" when it can
};

// Retries after a refused or lost connection wait 1 s, then twice as long
// each time, up to this.
inline constexpr std::chrono::milliseconds rigBackoffMax{16000};

struct rigLink {
    std::mutex m;
    std::condition_variable cv;  // wakes the poll thread's waits on a new configuration
    rigConfig cfg;
    uint64_t gen = 0;      // configuration generation: a poll thread of an older one ends
    bool connected = false;  // the last poll gave a reading
    std::string text;      // the state in words, for the card
    // The last reading of the current configuration; a new configuration
    // starts with none, so that nothing of an older one is taken for it.
    double hz = 0;         // last frequency read
    std::string mode;      // last mode read ("CW", "USB", "PKTUSB", ...)
    uint64_t seq = 0;      // counts readings; 0 before the first
    threadGroup threads;   // the poll threads, the ended ones included until joined
};

// Takes a new configuration: the running poll thread (if any) ends, and when
// enabled a new one starts at once.
void rigConfigure(const std::shared_ptr<rigLink>& link, const rigConfig& cfg);

// {"enabled", "connected", "text", "hz", "mode", "seq"}
nlohmann::json rigSnapshot(rigLink& link);

// The service's link: ending the service ends its poll thread.
struct rigOwner {
    std::shared_ptr<rigLink> link = std::make_shared<rigLink>();
    rigOwner() = default;
    rigOwner(const rigOwner&) = delete;
    rigOwner& operator=(const rigOwner&) = delete;
    ~rigOwner() { close(); }
    // Switches the link off and waits for its poll thread: the connection to
    // rigctld is closed when this returns.
    void close() {
        rigConfigure(link, rigConfig{});
        link->threads.joinAll();
    }
};

void registerRigRoutes(Router& router, const serviceInfo& info, std::shared_ptr<rigLink> link);

}  // namespace qx
