#pragma once

#include "mux/registry.h"
#include "rpc/dispatcher.h"

namespace mux {

// muxOpen, muxClose and muxStatus over the given registry.
void registerVerbs(rpc::Dispatcher& d, Registry& registry);

}  // namespace mux
