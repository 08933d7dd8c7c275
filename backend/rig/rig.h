// The radio through hamlib's rigctld: one connection, frequency and mode read
// on an interval by a thread of its own, and the last reading and the link's
// state kept for the page to fetch (/api/rig/config, /api/rig/state).
#pragma once

#include "http/http.h"
#include "platform/locking.h"
#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

namespace qx {

struct rigConfig {
    bool enabled = false;
    std::string host = "127.0.0.1";
    unsigned short port = 4532;
    int intervalMs = 1000;  // 500..5000
    std::string bad;        // why the host field cannot be used; "" when it can
};

// A frequency outside these (Hz) is not taken as a reading.
inline constexpr double rigHzMin = 100e3;
inline constexpr double rigHzMax = 300e9;

// Retries after a refused or lost connection wait 1 s, then twice as long
// each time, up to this.
inline constexpr std::chrono::milliseconds rigBackoffMax{16000};

// The link's state, its configuration generation and the last reading are
// guarded by its mutex; a poll thread of an older generation ends without
// touching them.
class rigLink {
public:
    // Takes a new configuration: the running poll thread (if any) ends, and
    // when enabled a new one starts at once.
    static void configure(const std::shared_ptr<rigLink>& link, const rigConfig& cfg) EXCLUDES(link->m_);
    // {"enabled", "connected", "text", "hz", "mode", "seq"}
    nlohmann::json snapshot() EXCLUDES(m_);
    // Waits for every poll thread started so far.
    void joinThreads() { threads_.joinAll(); }

private:
    // The body of a poll thread of generation `gen`.
    void poll(uint64_t gen, rigConfig cfg) EXCLUDES(m_);
    // Waits `d` unless the configuration changes first; false when it did.
    bool pause(uint64_t gen, std::chrono::milliseconds d) EXCLUDES(m_);
    // Sets the link's state while `gen` is current; false when it is not
    // (the thread then ends without a word).
    bool report(uint64_t gen, bool connected, const std::string& text) EXCLUDES(m_);

    mutex m_;
    std::condition_variable_any cv_;  // wakes the poll thread's waits on a new configuration
    rigConfig cfg_ GUARDED_BY(m_);
    uint64_t gen_ GUARDED_BY(m_) = 0;
    bool connected_ GUARDED_BY(m_) = false;  // the last poll gave a reading
    std::string text_ GUARDED_BY(m_);        // the state in words, for the card
    // The last reading of the current configuration; a new configuration
    // starts with none, so that nothing of an older one is taken for it.
    double hz_ GUARDED_BY(m_) = 0;     // last frequency read
    std::string mode_ GUARDED_BY(m_);  // last mode read ("CW", "USB", "PKTUSB", ...)
    uint64_t seq_ GUARDED_BY(m_) = 0;  // counts readings; 0 before the first
    threadGroup threads_;              // the poll threads, the ended ones included until joined
};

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
        rigLink::configure(link, rigConfig{});
        link->joinThreads();
    }
};

void registerRigRoutes(Router& router, const serviceInfo& info, std::shared_ptr<rigLink> link);

}  // namespace qx
