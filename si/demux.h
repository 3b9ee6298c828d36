// Section assembly from the packets of the subscribed PIDs.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace si {

inline constexpr size_t kPacketSize = 188;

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
    bool subscribed(uint16_t pid) const { return pid < 8192 && mask_[pid]; }
    // One aligned packet: `packet` points at 188 readable bytes and its PID
    // must be subscribed. Complete sections go to the handler, which may
    // subscribe further PIDs.
    void handlePacket(const uint8_t* packet);

    uint64_t crcErrors() const { return crcErrors_; }
    uint64_t lengthErrors() const { return lengthErrors_; }
    const std::map<uint16_t, PidAssembler>& pids() const { return pids_; }

private:
    void append(uint16_t pid, PidAssembler& a, const uint8_t* data, size_t size);

    Handler onSection_;
    std::map<uint16_t, PidAssembler> pids_;
    std::bitset<8192> mask_;  // mirror of pids_ for the per-packet filter
    std::vector<uint8_t> section_;
    uint64_t crcErrors_ = 0;
    uint64_t lengthErrors_ = 0;
};

}  // namespace si
