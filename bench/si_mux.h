// A synthetic multiplex for the korvane-si benchmarks: four television
// services of a 40 Mbit/s stream, cut into cycles of 100 ms that each repeat
// PAT, PMTs, SDT, TDT and a burst of EIT sections ahead of video and audio.
#pragma once

#include <map>

#include "tsbuild.h"

namespace sibench {

inline constexpr size_t kCyclePackets = 2660;  // 100 ms at 40 Mbit/s

class MuxCycles {
public:
    // The packets of the next 100 ms.
    tsbuild::Bytes next();
    // Byte offset inside a cycle after which every table of it has been sent.
    size_t tablesEnd() const { return tablesEnd_; }

private:
    std::map<uint16_t, uint8_t> cc_;
    int64_t index_ = 0;
    size_t tablesEnd_ = 0;
};

}  // namespace sibench
