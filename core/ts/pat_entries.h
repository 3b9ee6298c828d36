// The PAT entries that consumers follow: for each PAT section that one
// packet of PID 0 completes and that passes the CRC check and parses, the
// first entry that `match` accepts.
#pragma once

#include <vector>

#include "ts/packet.h"
#include "ts/psi.h"
#include "ts/section_collector.h"

namespace ts {

// match(const PatEntry&) -> bool; fn(const PatInfo&, const PatEntry&).
// `scratch` holds the collected sections and is reused between calls.
template <typename Match, typename Fn>
void forEachPatEntry(SectionCollector& collector, PacketRef packet, std::vector<Bytes>& scratch, Match&& match,
                     Fn&& fn) {
    scratch.clear();
    collector.collect(packet, scratch);
    for (const Bytes& section : scratch) {
        if (!sectionCrcOk(section)) continue;
        PatInfo pat = parsePat(section);
        if (!pat.ok) continue;
        for (const PatEntry& e : pat.entries) {
            if (match(e)) {
                fn(pat, e);
                break;
            }
        }
    }
}

}  // namespace ts
