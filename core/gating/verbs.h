// parentalRuling: per-audience channel verdicts. Stateless.
#pragma once

#include "rpc/dispatcher.h"

namespace gating {

void registerGatingVerbs(rpc::Dispatcher& d);

}  // namespace gating
