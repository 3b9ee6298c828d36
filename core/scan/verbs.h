// scanPlan, scanNitPlan, scanLateNit and scanCollect. All four are
// stateless: they read only their params and the constant scan tables.
#pragma once

#include "rpc/dispatcher.h"

namespace core::scan {

void registerVerbs(rpc::Dispatcher& d);

}  // namespace core::scan
