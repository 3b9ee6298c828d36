#include "verbs.h"

#include "rpc/handshake_verbs.h"

namespace core {

void registerVerbs(rpc::Dispatcher& d) { rpc::registerHandshakeVerbs(d); }

}  // namespace core
