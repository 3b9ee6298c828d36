// dlnaPn, dlnaSourceInfo and channelMeta: stateless.
#pragma once

#include "rpc/dispatcher.h"

namespace devices {

void registerDlnaVerbs(rpc::Dispatcher& d);
void registerChannelMetaVerb(rpc::Dispatcher& d);

}  // namespace devices
