// A synthetic multiplex for throughput measurements: programmes with MPEG-2
// video (I and P frames, random-access flags, PCR), two MPEG audio tracks, an
// idle-most-of-the-time subtitle PID, and the usual tables, interleaved packet
// by packet. The media payloads are filler behind valid headers: enough for
// ffmpeg to copy the streams, not to decode pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsbench {

struct SyntheticProgramme {
    uint16_t number;
    uint16_t pmtPid;
    uint16_t videoPid;
    uint16_t audioPid;        // main audio, "eng"
    uint16_t descriptionPid;  // broadcast-mix audio description, "eng"
    uint16_t subtitlePid;
};

struct SyntheticMux {
    std::vector<uint8_t> bytes;
    std::vector<SyntheticProgramme> programmes;
};

// Grows the multiplex 40 ms at a time until it holds at least targetBytes.
SyntheticMux makeSyntheticMux(size_t programmes, size_t targetBytes);

}  // namespace tsbench
