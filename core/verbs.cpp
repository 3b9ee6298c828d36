/*
 * Passes each registration call on to the subsystem that implements the verbs, so that a caller
 * needs one header for them all.
 */
#include "verbs.h"

#include "devices/verbs.h"
#include "epg/channel_verbs.h"
#include "epg/guide_verbs.h"
#include "mux/verbs.h"
#include "rpc/handshake_verbs.h"
#include "scan/verbs.h"
#include "subtitles/dvbsub_verbs.h"
#include "teletext/ttx_verbs.h"

namespace core {

void registerVerbs(rpc::Dispatcher& d, epg::Store& store) {
    rpc::registerHandshakeVerbs(d);
    epg::registerGuideVerbs(d, store);
    epg::registerChannelVerbs(d);
}

// The registry is the caller's and is passed by reference, whereas the device, scan, subtitle and
// teletext calls below take only the dispatcher.
void registerMuxVerbs(rpc::Dispatcher& d, mux::Registry& registry) { mux::registerVerbs(d, registry); }

void registerDeviceVerbs(rpc::Dispatcher& d) { devices::registerVerbs(d); }
void registerScanVerbs(rpc::Dispatcher& d) { scan::registerVerbs(d); }
void registerDvbSubVerbs(rpc::Dispatcher& d) { subtitles::registerVerbs(d); }

void registerTeletextVerbs(rpc::Dispatcher& d) { teletext::registerVerbs(d); }

}  // namespace core
