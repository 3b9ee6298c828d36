// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, MSB first, no
// reflection, no final XOR). Shared by korvane-core and korvane-si. Gives the
// register of the byte-wise one-table loop, computed by slicing-by-8 or by
// carry-less multiplication (ts/crc32_paths.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ts {

uint32_t crc32Mpeg2(const uint8_t* data, size_t len, uint32_t crc = 0xFFFFFFFFu);

}  // namespace ts
