// Registration of the verb subsystems, in the order serve calls them.
#pragma once

#include "epg/store.h"
#include "mux/registry.h"
#include "rpc/dispatcher.h"

namespace core {

// The handshake verbs, the guide verbs (kept on `store`, which must outlive
// the verb table) and the channel-list verbs.
void registerVerbs(rpc::Dispatcher& d, epg::Store& store);

// muxOpen, muxClose and muxStatus over the process's one registry.
void registerMuxVerbs(rpc::Dispatcher& d, mux::Registry& registry);

// The client and device verbs; creates the one device registry.
void registerDeviceVerbs(rpc::Dispatcher& d);
// dvbsubOpen, dvbsubFeed and dvbsubClose; creates the one subtitle registry.
void registerDvbSubVerbs(rpc::Dispatcher& d);

// ttxOpen, ttxFeed, ttxPage and ttxClose; creates the one teletext registry.
void registerTeletextVerbs(rpc::Dispatcher& d);
// scanPlan, scanNitPlan, scanLateNit and scanCollect (stateless).
void registerScanVerbs(rpc::Dispatcher& d);

}  // namespace core
