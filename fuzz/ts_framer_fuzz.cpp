// The framer and the section collectors over arbitrary chunk sequences, with
// every completed section run through the CRC check and both table parsers;
// beside it a second framer, fed the same chunks through frameParts(), must
// give the same packets, skipped bytes and carry.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ts/framer.h"
#include "ts/pmt.h"
#include "ts/psi.h"
#include "ts/section_collector.h"
#include "ts_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ts::PacketFramer framer;
    ts::PacketFramer parts;
    // One collector for each of a few PIDs, chosen by the low bits.
    std::array<ts::SectionCollector, 16> collectors;
    std::vector<ts::Bytes> sections;
    for (std::span<const uint8_t> chunk : fuzzts::chunks({data, size})) {
        std::span<const uint8_t> packets = framer.frame(chunk);
        fuzzts::checkPackets(packets);
        if (framer.carried() > 188) __builtin_trap();
        std::array<std::span<const uint8_t>, 2> both = parts.frameParts(chunk);
        if (both[0].size() + both[1].size() != packets.size()) __builtin_trap();
        if (!std::equal(both[0].begin(), both[0].end(), packets.begin()) ||
            !std::equal(both[1].begin(), both[1].end(), packets.begin() + long(both[0].size())))
            __builtin_trap();
        if (parts.carried() != framer.carried() || parts.skipped() != framer.skipped()) __builtin_trap();
        for (size_t at = 0; at < packets.size(); at += ts::kPacketSize) {
            ts::PacketRef p = ts::packetAt(packets, at);
            sections.clear();
            collectors[ts::packetPid(p) & 15].collect(p, sections);
            for (const ts::Bytes& s : sections) {
                if (s.size() < 3 || s.size() > 4098) __builtin_trap();
                ts::sectionCrcOk(s);
                ts::PatInfo pat = ts::parsePat(s);
                ts::PmtInfo pmt = ts::parsePmt(s);
                if (pat.ok && pat.entries.size() > s.size() / 4) __builtin_trap();
                if (pmt.ok && pmt.streams.size() > s.size() / 5) __builtin_trap();
            }
        }
    }
    return 0;
}
