// The CRC-32/MPEG-2 routines behind ts::crc32Mpeg2. The choice is made once
// per process: carry-less multiplication folding where the CPU has it,
// otherwise slicing-by-8. Both give exactly the register of the byte-wise
// one-table loop. Setting the environment variable KV_PORTABLE_ONLY to
// anything but "" or "0" forces slicing-by-8 (tests and benchmarks use it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ts::crc32paths {

// Runs the register `crc` over len bytes at data (any alignment) and returns it.
using Crc = uint32_t (*)(const uint8_t* data, size_t len, uint32_t crc);

uint32_t slicing8(const uint8_t* data, size_t len, uint32_t crc);

// The x86 PCLMULQDQ folding, or nullptr where the CPU or the build lacks it.
Crc carryless();

// The one crc32Mpeg2 uses, and a short name for it ("clmul", "slicing-by-8").
Crc chosen();
const char* chosenName();

}  // namespace ts::crc32paths
