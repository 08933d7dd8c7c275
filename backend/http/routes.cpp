#include "http/routes.h"

#include "files/files.h"
#include "http/service.h"

namespace qx {

void registerRoutes(Router& router, const serviceInfo& info, serviceState& st, const serviceOptions& opt) {
    (void)st;
    (void)opt;
    // keyer routes first, then the files routes, rotor and WSJT-X
    registerFileRoutes(router, info);
}

}  // namespace qx
