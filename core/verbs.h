// Registration of the verb subsystems, in the order serve calls them.
#pragma once

#include "mux/registry.h"
#include "rpc/dispatcher.h"

namespace core {

// The handshake verbs.
void registerVerbs(rpc::Dispatcher& d);

// muxOpen, muxClose and muxStatus over the process's one registry.
void registerMuxVerbs(rpc::Dispatcher& d, mux::Registry& registry);

}  // namespace core
