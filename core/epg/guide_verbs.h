// epgOpen, epgIngest, epgRange and epgStatus: the client's way into the
// guide store. The handlers keep a reference to `store`, which must outlive
// the dispatcher's verb table.
#pragma once

#include "epg/store.h"
#include "rpc/dispatcher.h"

namespace epg {

void registerGuideVerbs(rpc::Dispatcher& d, Store& store);

}  // namespace epg
