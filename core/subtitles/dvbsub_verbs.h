#pragma once

#include "rpc/dispatcher.h"

namespace subtitles {

// dvbsubOpen, dvbsubFeed and dvbsubClose over one registry that the three
// handlers share for as long as the dispatcher keeps them.
void registerVerbs(rpc::Dispatcher& d);

}  // namespace subtitles
