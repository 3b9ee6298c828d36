#include "demux.h"

#include "ts/crc32.h"

namespace si {

uint32_t crc32Mpeg(const uint8_t* data, size_t size) { return ts::crc32Mpeg2(data, size); }

void SectionDemux::subscribe(uint16_t pid) {
    if (pid >= 8192 || mask_[pid]) return;
    pids_.emplace(pid, PidAssembler{});
    mask_[pid] = true;
}

namespace {

void reset(PidAssembler& a) {
    a.assembling = false;
    a.buffer.clear();
}

}  // namespace

void SectionDemux::handlePacket(const uint8_t* p) {
    uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
    auto it = pids_.find(pid);
    if (it == pids_.end()) return;
    PidAssembler& a = it->second;

    if (p[1] & 0x80) {  // transport_error_indicator
        reset(a);
        return;
    }
    if (!(p[3] & 0x10)) return;  // no payload
    int cc = p[3] & 0x0F;
    if (a.lastContinuity >= 0 && cc == a.lastContinuity) return;  // duplicate
    if (p[3] & 0xC0) {  // scrambled
        a.lastContinuity = cc;
        reset(a);
        return;
    }
    bool gap = a.lastContinuity >= 0 && ((a.lastContinuity + 1) & 0x0F) != cc;
    a.lastContinuity = cc;

    size_t header = 4;
    if (p[3] & 0x20) {
        if (p[4] > 182) return;
        header = size_t(p[4]) + 5;
    }
    if (gap) reset(a);

    if (!(p[1] & 0x40)) {
        if (a.assembling) append(pid, a, p + header, kPacketSize - header);
        return;
    }
    size_t pointer = p[header];
    if (pointer > 187 - header) {
        reset(a);
        return;
    }
    if (pointer != 0 && a.assembling) append(pid, a, p + header + 1, pointer);
    if (a.assembling && !a.buffer.empty()) ++lengthErrors_;
    a.buffer.clear();
    a.assembling = true;
    append(pid, a, p + header + 1 + pointer, kPacketSize - header - 1 - pointer);
}

void SectionDemux::append(uint16_t pid, PidAssembler& a, const uint8_t* data, size_t size) {
    a.buffer.insert(a.buffer.end(), data, data + size);
    size_t used = 0;
    while (used < a.buffer.size()) {
        const uint8_t* s = a.buffer.data() + used;
        size_t left = a.buffer.size() - used;
        if (s[0] == 0xFF) {
            reset(a);
            return;
        }
        if (left < 3) break;
        size_t sectionLength = size_t(s[1] & 0x0F) << 8 | s[2];
        if (sectionLength >= 4094) {
            ++lengthErrors_;
            reset(a);
            return;
        }
        size_t total = sectionLength + 3;
        if (left < total) break;
        section_.assign(s, s + total);
        used += total;
        if ((section_[1] & 0x80) && crc32Mpeg(section_.data(), section_.size()) != 0) {
            ++crcErrors_;
            continue;
        }
        onSection_(pid, section_);
    }
    a.buffer.erase(a.buffer.begin(), a.buffer.begin() + long(used));
}

}  // namespace si
