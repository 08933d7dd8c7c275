// The records the routes share for the life of the service. Each feature adds
// its record here and registers its routes in routes.cpp.
#pragma once

#include "files/journal.h"  // files
#include "http/http.h"
#include "keyer/player.h"  // keyer
#include "rig/rig.h"       // rig
#include "wsjtx/hub.h"     // wsjtx

#include <memory>

namespace qx {

struct serviceState {
    // keyer: the one keying player (shared: playback threads hold it too)
    std::shared_ptr<cwPlayer> player = std::make_shared<cwPlayer>();
    // wsjtx: the UDP hub with its listener and event queue
    std::unique_ptr<udpHub> hub = std::make_unique<udpHub>();
    // rig: the rigctld link and its poll thread
    rigOwner rig;
    // files: the journals and their threads (made when the routes are)
    std::shared_ptr<journalFiles> journals;
};

}  // namespace qx
