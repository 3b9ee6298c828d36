// Merging freshly delivered events into one channel's guide. Broadcast
// ("eit") events win over "sd" events wherever the two overlap in time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "epg/event.h"

namespace epg {

// Events that can take part in a merge: start > 0 and a title. Returns the
// fresh events: sorted by start, one per start (the last one given), each
// with src set to `source`.
std::vector<Event> freshEvents(const std::vector<Event>& incoming, std::string_view source);

// Merges `fresh` (as returned by freshEvents) into `channel`, which must be
// sorted by start and stays so. Source "sd" yields to every existing
// non-"sd" event; any other source is treated as "eit", which replaces
// whatever it overlaps. Returns the number of events accepted.
size_t mergeChannel(std::vector<Event>& channel, std::vector<Event> fresh, std::string_view source);

// Removes every event that ended at or before `cutoff`.
void pruneEnded(std::vector<Event>& channel, int64_t cutoff);

}  // namespace epg
