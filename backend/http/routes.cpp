#include "http/routes.h"

#include "files/files.h"
#include "http/service.h"
#include "keyer/routes.h"  // keyer
#include "rig/rig.h"       // rig
#include "rotor/rotor.h"   // rotor

namespace qx {

void registerRoutes(Router& router, const serviceInfo& info, serviceState& st, const serviceOptions& opt) {
    // keyer routes first, then the files routes, rotor and WSJT-X
    registerKeyerRoutes(router, info, *st.player, opt.openSerial);  // keyer
    registerFileRoutes(router, info, opt.openFolder);
    st.journals = std::make_shared<journalFiles>(info.dir);
    registerJournalRoutes(router, info, st.journals);
    registerRotorRoutes(router, info);                          // rotor
    registerUdpRoutes(router, info, *st.hub, opt.udpPollWait);  // wsjtx
    registerRigRoutes(router, info, st.rig.link);               // rig
}

}  // namespace qx
