#pragma once

#include "rpc/dispatcher.h"

namespace rpc {

// hello and ping. hello lists the verbs registered at the time it is called.
void registerHandshakeVerbs(Dispatcher& d);

}  // namespace rpc
