// Sealed lines of the request protocol, the same for both ends: a request or
// reply object that ends in a "mac" member, the unpadded base64url
// HMAC-SHA-256 of a tag ("req:" or "res:") followed by the object as it
// stood without that member. The dispatcher seals replies and checks
// requests; clients seal requests and check replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rpc/hmac.h"

namespace rpc {

// What goes before the MAC text of a sealed line; it ends with the opening
// double quote of the MAC string.
inline constexpr std::string_view kMacMember = ",\"mac\":\"";
// The tags that keep a request's MAC from verifying as a reply's and back.
inline constexpr std::string_view kRequestTag = "req:";
inline constexpr std::string_view kReplyTag = "res:";

// The MAC text (43 characters) of tag + body.
std::string macOf(const HmacKey& key, std::string_view tag, std::string_view body);

// `object` (compact JSON text ending in '}') with ,"seq":<seq> inserted
// before its final '}'.
void addSeq(std::string& object, uint64_t seq);

// `object` (compact JSON text ending in '}') with the MAC member of
// tag + object inserted before its final '}'.
void seal(const HmacKey& key, std::string_view tag, std::string& object);

// A line taken apart at its MAC member. The line carries one when it is at
// least 11 bytes long, ends in the double quote and '}' that close the MAC
// string, and the last kMacMember in it opens a MAC text of at least one
// base64url character running up to that quote. A hostile line costs one
// scan.
struct MacSplit {
    bool present = false;
    std::string_view mac;  // the MAC text, a view into the line
    std::string body;      // the line before the MAC member, closed with '}'
};
MacSplit splitMac(std::string_view line);

// True when the line carried a MAC and it is macOf(key, tag, body), compared
// without stopping at the first difference.
bool verifies(const HmacKey& key, std::string_view tag, const MacSplit& split);

}  // namespace rpc
