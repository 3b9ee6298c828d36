// Helpers for the transport-stream tests: a multiplex under construction
// with one continuity counter per PID, and views of packet sequences.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tsbuild.h"

namespace tstest {

using tsbuild::Bytes;

class Mux {
public:
    Bytes stream;

    uint8_t& cc(uint16_t pid) { return cc_[pid]; }

    // A section alone from a fresh packet; several share packets.
    Mux& section(uint16_t pid, const Bytes& sec) {
        tsbuild::append(stream, tsbuild::packetizeSection(pid, cc_[pid], sec));
        return *this;
    }
    Mux& sections(uint16_t pid, const std::vector<Bytes>& secs) {
        tsbuild::append(stream, tsbuild::packetizeSections(pid, cc_[pid], secs));
        return *this;
    }
    Mux& pes(uint16_t pid, const Bytes& pesPacket, bool randomAccess = false, int64_t pcr = -1) {
        tsbuild::append(stream, tsbuild::packetizePes(pid, cc_[pid], pesPacket, randomAccess, pcr));
        return *this;
    }
    // One packet with the next continuity counter of its PID.
    Mux& packet(uint16_t pid, const Bytes& payload, bool unitStart = false, const tsbuild::Adaptation& af = {}) {
        tsbuild::append(stream, tsbuild::packet(pid, cc_[pid], unitStart, payload, af));
        cc_[pid] = (cc_[pid] + 1) & 0x0F;
        return *this;
    }
    // A media packet whose payload bytes all equal `fill`, so that tests can
    // tell packets apart.
    Mux& media(uint16_t pid, uint8_t fill = 0xA5, bool randomAccess = false) {
        tsbuild::Adaptation af;
        af.present = randomAccess;
        af.randomAccess = randomAccess;
        return packet(pid, Bytes(randomAccess ? 182 : 184, fill), false, af);
    }
    Mux& raw(const Bytes& bytes) {
        tsbuild::append(stream, bytes);
        return *this;
    }
    size_t size() const { return stream.size(); }

private:
    std::map<uint16_t, uint8_t> cc_;
};

inline uint16_t pidOf(std::span<const uint8_t> packet) { return uint16_t((packet[1] & 0x1F) << 8 | packet[2]); }

// The PIDs of a sequence of whole packets, in order.
inline std::vector<uint16_t> pidsOf(std::span<const uint8_t> packets) {
    std::vector<uint16_t> pids;
    for (size_t i = 0; i + tsbuild::kPacket <= packets.size(); i += tsbuild::kPacket)
        pids.push_back(pidOf(packets.subspan(i, tsbuild::kPacket)));
    return pids;
}

inline Bytes packetAt(std::span<const uint8_t> packets, size_t index) {
    auto p = packets.subspan(index * tsbuild::kPacket, tsbuild::kPacket);
    return Bytes(p.begin(), p.end());
}

inline Bytes toBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// The packet our own code should write for a one-packet section: unit start,
// pointer_field 0, 0xFF padding.
inline Bytes tablePacket(uint16_t pid, uint8_t cc, const Bytes& section) {
    return tsbuild::packet(pid, cc, true, tsbuild::cat({Bytes{0x00}, section}));
}

// Cut positions that exercise every kind of misalignment of a stream.
inline std::vector<std::vector<size_t>> awkwardCuts(size_t total) {
    std::vector<std::vector<size_t>> cuts = {
        {},                    // one chunk
        {1},                   // only the sync byte first
        {2, 3},                // inside the header
        {187, 188, 189},       // around the first boundary
        {100, 300, 301, 900},  // ragged
    };
    for (size_t step : {size_t(1), size_t(7), size_t(188), size_t(200), size_t(1000)}) {
        std::vector<size_t> c;
        for (size_t at = step; at < total; at += step) c.push_back(at);
        cuts.push_back(c);
    }
    return cuts;
}

inline std::string cutsName(const std::vector<size_t>& cuts) {
    std::string s;
    for (size_t i = 0; i < cuts.size() && i < 4; ++i) s += std::to_string(cuts[i]) + ",";
    if (cuts.size() > 4) s += "...(" + std::to_string(cuts.size()) + ")";
    return s.empty() ? "whole" : s;
}

}  // namespace tstest
