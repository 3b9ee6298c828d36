// clientRules, clientIdentify and clientById over one shared registry.
#pragma once

#include "rpc/dispatcher.h"

namespace devices {

void registerClientVerbs(rpc::Dispatcher& d);

}  // namespace devices
