// The guide's JSON shape, shared by the guide file, the events that clients
// ingest and the range replies: an object of channel id -> array of event
// objects. Reading never fails: members of the wrong type take defaults.
#pragma once

#include <string>
#include <string_view>

#include "epg/event.h"
#include "json/value.h"
#include "json/writer.h"

namespace epg {

// Any value; a non-object yields an event with every default. Numbers of
// any size are saturated into the integer members.
Event readEvent(const json::Value& v);

// Every member of `obj` whose value is an array becomes a channel (an empty
// array included), events in array order, NOT sorted. A non-object gives
// an empty map.
ChannelMap readChannels(const json::Value& obj);

// Sorts each channel's events by start, keeping the order of equal starts.
void sortChannels(ChannelMap& channels);

void writeEvent(json::Writer& out, const Event& e);
void writeChannels(json::Writer& out, const ChannelMap& channels);

// The guide file text: compact, no trailing line feed.
std::string guideText(const ChannelMap& channels);

// Loads a guide file's text into `out` (replacing it) when the text parses
// as an object; false otherwise, with `out` empty. Never throws.
bool loadGuideText(std::string_view text, ChannelMap& out);

}  // namespace epg
