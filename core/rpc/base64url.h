// base64url (RFC 4648 section 5) without padding, and base64 (section 4)
// with padding, as WireGuard's key texts use it; decoding is strict.
#pragma once

#include <string>
#include <string_view>

namespace rpc {

std::string base64urlEncode(std::string_view bytes);

// Empties `out`, then decodes. Refuses (false) a length of 1 mod 4, any byte
// outside the alphabet (padding and whitespace included) and non-zero bits
// left over after the last whole byte.
bool base64urlDecode(std::string_view text, std::string& out);

// The standard alphabet ('+', '/'), padded with '=' to a multiple of 4.
std::string base64Encode(std::string_view bytes);
// Refuses a length that is not a multiple of 4, padding anywhere but at
// the end (at most two), any other byte outside the alphabet and non-zero
// leftover bits.
bool base64Decode(std::string_view text, std::string& out);

}  // namespace rpc
