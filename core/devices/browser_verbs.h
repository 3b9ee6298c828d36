// browserProfile and browserCaps: stateless, over the constant profile table.
#pragma once

#include "rpc/dispatcher.h"

namespace devices {

void registerBrowserVerbs(rpc::Dispatcher& d);

}  // namespace devices
