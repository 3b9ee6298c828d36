// DLNA media format profiles (the DLNA.ORG_PN of a UPnP protocolInfo) of
// the streams we serve, and the protocolInfo list of the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace devices {

// Letters lower-cased, digits kept, everything else dropped (the Kelvin
// sign counts as k, the dotted capital I as i), then the codec aliases:
// "H.264/AVC" gives "h264avc", "AVC" gives "h264". Nothing for a value that
// is not a non-empty string.
std::optional<std::string> normaliseCodec(const json::Value& value);

// The profile name of one media item (an object), or nothing.
std::optional<std::string> dlnaProfile(const json::Value& item);

// The server's protocolInfo list.
std::string dlnaSourceInfo();

}  // namespace devices
