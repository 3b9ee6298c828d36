// base64url (RFC 4648 section 5) without padding; decoding is strict.
#pragma once

#include <string>
#include <string_view>

namespace rpc {

std::string base64urlEncode(std::string_view bytes);

// Empties `out`, then decodes. Refuses (false) a length of 1 mod 4, any byte
// outside the alphabet (padding and whitespace included) and non-zero bits
// left over after the last whole byte.
bool base64urlDecode(std::string_view text, std::string& out);

}  // namespace rpc
