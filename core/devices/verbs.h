// The verbs of clients and devices, registered in their fixed order.
#pragma once

#include "rpc/dispatcher.h"

namespace devices {

// clientRules, clientIdentify, clientById (over one registry created
// here), browserProfile, browserCaps, dlnaPn, dlnaSourceInfo, channelMeta.
void registerVerbs(rpc::Dispatcher& d);

}  // namespace devices
