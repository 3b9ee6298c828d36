#include "verbs.h"

#include "mux/verbs.h"
#include "rpc/handshake_verbs.h"

namespace core {

void registerVerbs(rpc::Dispatcher& d) { rpc::registerHandshakeVerbs(d); }

}  // namespace core

namespace core {

void registerMuxVerbs(rpc::Dispatcher& d, mux::Registry& registry) { mux::registerVerbs(d, registry); }

}  // namespace core
