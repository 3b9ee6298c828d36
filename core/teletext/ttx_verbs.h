#pragma once

#include "json/writer.h"
#include "rpc/dispatcher.h"
#include "teletext/ttx_render.h"

namespace teletext {

// ttxOpen, ttxFeed, ttxPage and ttxClose over one registry that the four
// handlers share for as long as the dispatcher keeps them.
void registerVerbs(rpc::Dispatcher& d);

// A cell as the verbs write it: text, colours, then only the attributes
// that are set.
void writeCell(json::Writer& out, const TtxCell& cell);

}  // namespace teletext
