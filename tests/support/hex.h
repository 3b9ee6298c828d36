#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvtest {

std::string hex(std::string_view bytes);
std::string hex(const uint8_t* p, size_t n);
// Bytes of a hex text; spaces are ignored.
std::string unhex(std::string_view text);

}  // namespace kvtest
