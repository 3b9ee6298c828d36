// Extracts one programme from a multiplex as a single-programme transport
// stream: the packets of the service's PMT, PCR and elementary PIDs plus the
// event information and time PIDs, bit for bit, under a PAT of our own that
// lists only this programme. Nothing is output before the service's first
// PMT, and a service that moves to another PMT PID pauses until its new PMT.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ts/framer.h"
#include "ts/packet.h"
#include "ts/section_collector.h"

namespace ts {

class ProgramSplit {
public:
    explicit ProgramSplit(int32_t serviceId, uint8_t syncByte = 0x47);

    // Takes a chunk of any size and alignment and returns the output bytes
    // it completes (whole packets, possibly none). The range lies in the
    // split's own buffer and stays valid until the next call.
    std::span<const uint8_t> feed(std::span<const uint8_t> chunk);

    int32_t serviceId() const { return serviceId_; }
    // Set once a PAT has listed the service; never cleared.
    bool programFound() const { return programFound_; }
    // Set once a PMT of the service has been applied (output has started);
    // never cleared.
    bool pmtSeen() const { return pmtSeen_; }
    uint64_t skippedBytes() const { return framer_.skipped(); }

private:
    void feedPackets(std::span<const uint8_t> packets);
    void onPat(PacketRef packet);
    void onPmt(PacketRef packet);

    int32_t serviceId_;
    PacketFramer framer_;
    SectionCollector patCollector_;
    SectionCollector pmtCollector_;
    uint8_t patContinuity_ = 0;
    std::array<uint8_t, kPidCount> allowed_{};
    int32_t pmtPid_ = -1;
    int32_t transportStreamId_ = -1;
    uint8_t patVersion_ = 31;  // advanced before use: the first own PAT is version 0
    int32_t pmtVersion_ = -1;
    Bytes ownPat_;
    bool pmtSeen_ = false;
    bool programFound_ = false;

    Bytes out_;
    std::vector<Bytes> sections_;
};

}  // namespace ts
