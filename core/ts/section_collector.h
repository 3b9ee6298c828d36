// Gathers the PSI sections of one PID from its packets. Sections may span
// packets and share them; a continuity break abandons a half-gathered
// section, and a repeated continuity counter marks a duplicate packet. CRCs
// are not checked here (see sectionCrcOk).
//
// korvane-si gathers sections with its own si::SectionDemux, on purpose
// under other rules: it checks CRCs while collecting and counts what it
// drops, and it resets on packets flagged with a transport error or
// scrambled. Here collecting only gathers and each consumer judges what it
// receives (with sectionCrcOk, before it parses); a live stream is followed,
// not described, so nothing is counted. Both share
// the packet header fields (ts/packet.h) and the section header and
// descriptor walk (ts/section.h), and name the steps alike: collect here is
// handlePacket there, and split delivers the whole sections of a buffer in
// both.
#pragma once

#include <cstdint>
#include <vector>

#include "ts/packet.h"

namespace ts {

class SectionCollector {
public:
    // `packet` is one whole packet whose PID the caller has matched to this
    // collector. Appends every section it completes, from table_id to the end
    // of section_length (CRC included), to `out`. Reads only the packet;
    // keeps at most one unfinished section (under 4.3 KB) between calls.
    void collect(PacketRef packet, std::vector<Bytes>& out);

    // Forgets the unfinished section and the continuity history.
    void reset();

    bool assembling() const { return assembling_; }

private:
    // Delivers the whole sections at the front of `buffer` and keeps an
    // unfinished one as partial_. `buffer` must not lie in partial_.
    void split(std::span<const uint8_t> buffer, std::vector<Bytes>& out);

    Bytes partial_;
    Bytes scratch_;
    bool assembling_ = false;
    int32_t lastContinuity_ = -1;
};

}  // namespace ts
