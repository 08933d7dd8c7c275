// The records the routes share for the life of the service. Each feature adds
// its record here and registers its routes in routes.cpp.
#pragma once

#include "http/http.h"
#include "keyer/player.h"  // keyer

#include <memory>

namespace qx {

struct serviceState {
    // keyer: the one keying player (shared: playback threads hold it too)
    std::shared_ptr<cwPlayer> player = std::make_shared<cwPlayer>();
};

}  // namespace qx
