// Section assembly from the packets of the subscribed PIDs.
//
// korvane-core gathers sections with its own ts::SectionCollector, on
// purpose under other rules. Here a section is checked for its CRC while it
// is collected (only good sections reach the tables, and the bad ones are the
// document's crcErrors), and packets flagged with a transport error or
// scrambled reset the PID: neither can carry a readable table, and a tool
// that describes a stream reports on what it could read. The core's
// collector keeps no counters and leaves the CRC check to each consumer,
// which follows a live stream rather than describing it. Both share the
// packet header fields (ts/packet.h) and the section header and descriptor
// walk (ts/section.h), and name the steps alike: handlePacket here is
// collect there, and split delivers the whole sections of a buffer in both.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ts/packet.h"

namespace si {

using ts::kPacketSize;

// CRC-32/MPEG-2 of [data, data + size); 0 over a section with a good CRC_32.
uint32_t crc32Mpeg(const uint8_t* data, size_t size);

struct PidAssembler {
    std::vector<uint8_t> buffer;
    bool assembling = false;
    int32_t lastContinuity = -1;
};

class SectionDemux {
public:
    using Handler = std::function<void(uint16_t pid, const std::vector<uint8_t>& section)>;

    explicit SectionDemux(Handler onSection) : onSection_(std::move(onSection)) {}

    // Adds the PID in its initial state unless it is already collected.
    void subscribe(uint16_t pid);
    bool subscribed(uint16_t pid) const { return pid < ts::kPidCount && mask_[pid]; }
    // One aligned packet: `packet` points at 188 readable bytes and its PID
    // must be subscribed. Complete sections go to the handler, which may
    // subscribe further PIDs.
    void handlePacket(const uint8_t* packet);

    uint64_t crcErrors() const { return crcErrors_; }
    uint64_t lengthErrors() const { return lengthErrors_; }
    const std::map<uint16_t, PidAssembler>& pids() const { return pids_; }

private:
    // Appends to a's buffer, then delivers every whole section at its front.
    void split(uint16_t pid, PidAssembler& a, const uint8_t* data, size_t size);

    Handler onSection_;
    std::map<uint16_t, PidAssembler> pids_;
    std::bitset<ts::kPidCount> mask_;  // mirror of pids_ for the per-packet filter
    std::vector<uint8_t> section_;
    uint64_t crcErrors_ = 0;
    uint64_t lengthErrors_ = 0;
};

}  // namespace si
