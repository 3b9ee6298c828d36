// Upper halves of the ISO/IEC 8859 parts used by broadcast text.
#pragma once

#include <cstdint>

namespace si {

// True for the parts that have a table: 2-11 and 13-16.
bool iso8859HasPart(int part);
// Code point of byte 0xA0-0xFF in that part; 0 when the part leaves it
// undefined, when the part has no table, or for a byte below 0xA0.
uint16_t iso8859Upper(int part, uint8_t byte);

}  // namespace si
