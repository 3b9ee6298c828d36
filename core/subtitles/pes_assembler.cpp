/*
 * Collects the payloads of one PID into PES packets and reads their headers. Each packet from the
 * walk either starts a new PES, after handing over the previous one, or extends the current one.
 */
#include "subtitles/pes_assembler.h"

#include <algorithm>

#include "ts/byte_reader.h"
#include "ts/packet.h"

namespace subtitles {

void PesAssembler::feed(std::span<const uint8_t> data, bool flush, const Sink& done) {
    walk_.feed(data, [&](ts::PacketRef p) { packet(p.data(), done); });
    if (flush) finish(done);
}

void PesAssembler::packet(const uint8_t* p, const Sink& done) {
    ts::PacketRef packet(p, kTsPacket);
    if (ts::packetPid(packet) != pid_) return;
    size_t start = ts::payloadOffset(packet);
    if (start == 0) return;  // no payload, or an adaptation field that cannot fit
    std::span<const uint8_t> payload = std::span<const uint8_t>(packet).subspan(start);

    if (ts::unitStart(packet)) {
        finish(done);
        pes_.assign(payload.begin(), payload.end());
        startChunk_ = payload.size();
    } else {
        // Continuation data is ignored until a unit start has been seen, also after a PES was
        // handed over or dropped.
        if (pes_.empty()) return;
        if (pes_.size() + payload.size() > kMaxPesBytes) {
            pes_.clear();
            startChunk_ = 0;
            return;
        }
        pes_.insert(pes_.end(), payload.begin(), payload.end());
    }
    // The length is read only if the start packet itself held these six bytes; otherwise the next
    // unit start or a flush ends the PES. A declared 100 is complete at 106 bytes.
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
        // Joins 3, 8, 7, 8 and 7 bits: 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, one
        // second.
        h.pts = int64_t((b0 >> 1 & 7) << 30 | b1 << 22 | (b2 >> 1) << 15 | b3 << 7 | b4 >> 1);
    }
    return h;
}

}  // namespace subtitles
