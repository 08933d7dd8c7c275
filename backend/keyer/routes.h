// The keyer's routes: /api/cw-open, /api/cw-close, /api/cw-play,
// /api/cw-stop, /api/cw-status and the page's long poll /api/cw-wait.
#pragma once

#include "http/http.h"
#include "keyer/player.h"

#include <cstdint>
#include <string_view>

namespace qx {

// A query value read as a level: 1 when it is a decimal integer other than
// zero, 0 when it is zero, missing, empty or not a number.
int64_t qInt(const Request& req, std::string_view key);

// `open` opens the port for /api/cw-open; null means the system's real port.
void registerKeyerRoutes(Router& router, const serviceInfo& info, cwPlayer& player, serialOpener open);

}  // namespace qx
