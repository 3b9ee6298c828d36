#include "subtitles/pes_assembler.h"

#include <algorithm>

#include "ts/byte_reader.h"

namespace subtitles {
namespace {

constexpr uint8_t kSync = 0x47;

}  // namespace

void PesAssembler::feed(std::span<const uint8_t> data, bool flush, const Sink& done) {
    // The walk runs over carry + data without copying data: while it stands
    // inside the carried tail it reads from a joined head of at most two
    // packets, and from then on straight from data.
    std::vector<uint8_t> head = std::move(carry_);
    carry_.clear();
    size_t offset = 0;
    if (!head.empty()) {
        size_t joined = std::min(data.size(), kTsPacket);
        size_t carried = head.size();
        head.insert(head.end(), data.begin(), data.begin() + std::ptrdiff_t(joined));
        while (offset < carried && offset + kTsPacket <= head.size()) {
            if (head[offset] != kSync) {
                ++offset;
                continue;
            }
            packet(head.data() + offset, done);
            offset += kTsPacket;
        }
        if (offset < carried) {
            // data was too short to complete a packet: keep everything.
            carry_.assign(head.begin() + std::ptrdiff_t(offset), head.end());
            carry_.insert(carry_.end(), data.begin() + std::ptrdiff_t(joined), data.end());
            if (flush) finish(done);
            return;
        }
        offset -= carried;
    }
    while (offset + kTsPacket <= data.size()) {
        if (data[offset] != kSync) {
            ++offset;
            continue;
        }
        packet(data.data() + offset, done);
        offset += kTsPacket;
    }
    carry_.assign(data.begin() + std::ptrdiff_t(std::min(offset, data.size())), data.end());
    if (flush) finish(done);
}

void PesAssembler::packet(const uint8_t* p, const Sink& done) {
    ts::ByteReader r(p, kTsPacket);
    r.skip(1);
    uint16_t word = r.u16();
    uint8_t control = r.u8();
    bool unitStart = word & 0x4000;
    if ((word & 0x1FFF) != pid_ || !(control & 0x10)) return;
    if (control & 0x20) {
        uint8_t adaptationLength = r.u8();
        if (adaptationLength > 182) return;
        r.skip(adaptationLength);
    }
    std::span<const uint8_t> payload = r.bytes(r.remaining());

    if (unitStart) {
        finish(done);
        pes_.assign(payload.begin(), payload.end());
        startChunk_ = payload.size();
    } else {
        if (pes_.empty()) return;
        if (pes_.size() + payload.size() > kMaxPesBytes) {
            pes_.clear();
            startChunk_ = 0;
            return;
        }
        pes_.insert(pes_.end(), payload.begin(), payload.end());
    }
    if (startChunk_ >= 6) {
        size_t declared = size_t(pes_[4]) << 8 | pes_[5];
        if (declared != 0 && pes_.size() >= declared + 6) finish(done);
    }
}

void PesAssembler::finish(const Sink& done) {
    if (pes_.empty()) return;
    std::vector<uint8_t> pes = std::move(pes_);
    pes_.clear();
    startChunk_ = 0;
    done(std::move(pes));
}

PesHeader readPesHeader(std::span<const uint8_t> pes) {
    PesHeader h;
    ts::ByteReader r(pes);
    if (pes.size() <= 8 || r.u24() != 0x000001) return h;
    r.skip(1);  // stream_id, not checked
    h.declaredLength = r.u16();
    r.skip(1);
    bool ptsFlag = r.u8() & 0x80;
    h.payloadStart = 9 + size_t(r.u8());
    h.valid = true;
    if (ptsFlag && pes.size() > 13) {
        uint64_t b0 = r.u8(), b1 = r.u8(), b2 = r.u8(), b3 = r.u8(), b4 = r.u8();
        h.hasPts = true;
        h.pts = int64_t((b0 >> 1 & 7) << 30 | b1 << 22 | (b2 >> 1) << 15 | b3 << 7 | b4 >> 1);
    }
    return h;
}

}  // namespace subtitles
