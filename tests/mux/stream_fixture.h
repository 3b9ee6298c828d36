// A small multiplex of two programmes built with the stream builder.
#pragma once

#include "tsbuild.h"

namespace muxtest {

// Programme 1: PMT 0x100, video 0x101, English audio 0x102.
// Programme 2: PMT 0x200, video 0x201. Plus NIT packets on 0x10.
// `rounds` repetitions of: PAT, both PMTs, a random-access video packet per
// programme, an audio packet and a NIT packet.
inline tsbuild::Bytes twoProgrammes(int rounds = 3) {
    using namespace tsbuild;
    Bytes out;
    uint8_t ccPat = 0, ccPmt1 = 0, ccPmt2 = 0, ccV1 = 0, ccA1 = 0, ccV2 = 0, ccNit = 0;
    Bytes patSec = pat(0x77, 0, {{0, 0x10}, {1, 0x100}, {2, 0x200}});
    Bytes pmt1 = pmt(1, 0x101, 0, {{0x1B, 0x101, {}}, {0x03, 0x102, iso639("eng")}});
    Bytes pmt2 = pmt(2, 0x201, 0, {{0x02, 0x201, {}}});
    for (int i = 0; i < rounds; ++i) {
        append(out, packetizeSection(0, ccPat, patSec));
        append(out, packetizeSection(0x100, ccPmt1, pmt1));
        append(out, packetizeSection(0x200, ccPmt2, pmt2));
        append(out, packetizePes(0x101, ccV1, pes(0xE0, 90000 * i, Bytes(300, 0x11)), true));
        append(out, packetizePes(0x102, ccA1, pes(0xC0, 90000 * i, Bytes(100, 0x22))));
        append(out, packetizePes(0x201, ccV2, pes(0xE0, 90000 * i, Bytes(300, 0x33)), true));
        append(out, packetizeSection(0x10, ccNit, nit(1, 0, {}, {})));
    }
    return out;
}

}  // namespace muxtest
