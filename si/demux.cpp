/*
 * Turns packets into whole sections, PID by PID. handlePacket filters a packet and finds its
 * payload, then split appends that to the PID's buffer and hands each finished section to the
 * handler. A PID collects nothing until a packet with the unit start flag arrives, and a reset
 * returns it to that waiting state.
 */
#include "demux.h"

#include "ts/crc32.h"
#include "ts/section.h"

namespace si {

uint32_t crc32Mpeg(const uint8_t* data, size_t size) { return ts::crc32Mpeg2(data, size); }

namespace {

// A section_length this large cannot be a PSI or SI section (at most 4093).
constexpr size_t kImpossibleSectionLength = 4094;

void reset(PidAssembler& a) {
    a.assembling = false;
    a.buffer.clear();
}

}  // namespace

void SectionDemux::subscribe(uint16_t pid) {
    if (pid >= ts::kPidCount || mask_[pid]) return;
    // Adding to a std::map leaves references to other entries valid, so a handler may subscribe
    // while split still holds its assembler.
    pids_.emplace(pid, PidAssembler{});
    mask_[pid] = true;
}

void SectionDemux::handlePacket(const uint8_t* packet) {
    ts::PacketRef p(packet, kPacketSize);
    uint16_t pid = ts::packetPid(p);
    auto it = pids_.find(pid);
    if (it == pids_.end()) return;
    PidAssembler& a = it->second;

    if (ts::transportError(p)) {
        reset(a);
        return;
    }
    // Packets without payload do not advance the continuity counter; compared below, they would
    // pass for duplicates.
    if (!ts::hasPayload(p)) return;
    int cc = ts::continuityOf(p);
    if (a.lastContinuity >= 0 && cc == a.lastContinuity) return;  // duplicate
    if (ts::scrambled(p)) {
        a.lastContinuity = cc;
        reset(a);
        return;
    }
    // The counter wraps at 16: after 15, (15 + 1) & 0x0F is 0, so 0 is no gap. The first packet of
    // a PID has no predecessor and cannot show one.
    bool gap = a.lastContinuity >= 0 && ((a.lastContinuity + 1) & 0x0F) != cc;
    a.lastContinuity = cc;

    // The counter is stored before the adaptation field is judged: a packet
    // dropped for an impossible adaptation field still counts as received.
    size_t header = 4;
    if (ts::hasAdaptation(p)) {
        if (ts::adaptationLength(p) > ts::kMaxAdaptationWithPayload) return;
        // Four header bytes, the length byte itself, then the field.
        header = size_t(ts::adaptationLength(p)) + 5;
    }
    if (gap) reset(a);

    if (!ts::unitStart(p)) {
        if (a.assembling) split(pid, a, packet + header, kPacketSize - header);
        return;
    }
    size_t pointer = p[header];
    if (pointer > kPacketSize - 1 - header) {
        reset(a);
        return;
    }
    // The bytes before the pointer's target end the previous section. Whatever remains buffered
    // afterwards was cut short and counts as a length error.
    if (pointer != 0 && a.assembling) split(pid, a, packet + header + 1, pointer);
    if (a.assembling && !a.buffer.empty()) ++lengthErrors_;
    a.buffer.clear();
    a.assembling = true;
    split(pid, a, packet + header + 1 + pointer, kPacketSize - header - 1 - pointer);
}

void SectionDemux::split(uint16_t pid, PidAssembler& a, const uint8_t* data, size_t size) {
    a.buffer.insert(a.buffer.end(), data, data + size);
    size_t used = 0;
    while (used < a.buffer.size()) {
        const uint8_t* s = a.buffer.data() + used;
        size_t left = a.buffer.size() - used;
        if (s[0] == 0xFF) {  // stuffing to the end of the packet
            reset(a);
            return;
        }
        if (left < 3) break;
        size_t sectionLength = ts::sectionLengthOf(s);
        if (sectionLength >= kImpossibleSectionLength) {
            ++lengthErrors_;
            reset(a);
            return;
        }
        size_t total = sectionLength + 3;
        // An unfinished section waits in the buffer. With section_length 400 the total is 403:
        // payloads of 183 and 184 bytes give 367, so the third packet completes it.
        if (left < total) break;
        section_.assign(s, s + total);
        // Advanced before the CRC check, so a bad section is skipped and those behind it are still
        // delivered.
        used += total;
        if (ts::hasLongForm(section_.data()) && crc32Mpeg(section_.data(), section_.size()) != 0) {
            ++crcErrors_;
            continue;
        }
        // section_ is reused for the next section, so a handler must copy what it wants to keep.
        onSection_(pid, section_);
    }
    a.buffer.erase(a.buffer.begin(), a.buffer.begin() + long(used));
}

}  // namespace si
