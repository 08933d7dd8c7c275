// The running service: a bound listening socket, the router with every route,
// and the process-wide records the routes share.
#pragma once

#include "http/http.h"
#include "platform/platform.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace qx {

// Every field has its default, so that callers name only what they set.
struct serviceOptions {
    std::string dir{};  // program directory
    std::string address = "127.0.0.1";
    uint16_t port = 47832;                                 // 0 picks a free port (tests)
    serialOpener openSerial{};                             // null: the platform's real port
    std::function<void(const std::string&)> openFolder{};  // null: the desktop's file manager
    // Connections served at once; one more is answered 503 and closed. A
    // waiting long poll holds one, so this is far above what a page opens.
    std::size_t maxConnections = 12288;
    // How long a UDP event poll with nothing new waits before it answers
    // empty; the page then asks again. Tests wait less.
    std::chrono::milliseconds udpPollWait = std::chrono::seconds(25);
};

// The threads that serve every connection on the service's one I/O context.
// Requests never wait on them (long polls wait on timers and wake-up lists),
// so a few are enough; more than one lets a slow save or port open run
// while another keeps serving. Beyond the machine's cores, each thread more
// only adds hand-overs between threads to the keep-alive round trip.
inline constexpr int servicePoolThreads = 2;

class Service {
public:
    virtual ~Service() = default;
    virtual const serviceInfo& info() const = 0;
    // Serves on the pool's threads; returns at once.
    virtual void start() = 0;
    // Closes the listening socket; open connections end with the process.
    virtual void stop() = 0;
    // The orderly end: stops accepting, releases the keying lines (key up,
    // then PTT off) and closes their port, ends every open connection (a
    // waiting long poll ends as if its client had gone), closes the UDP
    // socket and the rig connection, and joins every thread the service
    // started. The service serves nothing afterwards.
    virtual void shutdown() = 0;
};

// Binds the listening socket and registers every route. Null when the address
// cannot be bound (as a rule another instance holds the port).
std::unique_ptr<Service> bindService(const serviceOptions& opt);

// Registers the service's routes on `router`; `info` carries the bound port.
// Each feature adds its routes here in its own register function.
struct serviceState;
void registerRoutes(Router& router, const serviceInfo& info, serviceState& st, const serviceOptions& opt);

}  // namespace qx
