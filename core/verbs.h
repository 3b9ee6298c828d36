// Registration of the verb subsystems, in the order serve calls them.
#pragma once

#include "rpc/dispatcher.h"

namespace core {

// The handshake verbs.
void registerVerbs(rpc::Dispatcher& d);

}  // namespace core
