// listChannels and tunerPlan: decisions over the tuner sources' channel
// lists, which every request carries in full.
#pragma once

#include "rpc/dispatcher.h"

namespace epg {

void registerChannelVerbs(rpc::Dispatcher& d);

}  // namespace epg
