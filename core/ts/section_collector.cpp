/*
 * Rebuilds sections from packet payloads. collect filters by continuity counter, joins the payload
 * to what is held in partial_, and hands it to split, which delivers whole sections and stores the
 * remainder for the next packet.
 */
#include "ts/section_collector.h"

#include "ts/section.h"

namespace ts {

void SectionCollector::reset() {
    partial_.clear();
    assembling_ = false;
    // With -1 the next packet is accepted whatever its counter.
    lastContinuity_ = -1;
}

void SectionCollector::collect(PacketRef packet, std::vector<Bytes>& out) {
    size_t start = payloadOffset(packet);
    if (start == 0) return;  // no payload, or an adaptation field that cannot fit
    std::span<const uint8_t> payload = std::span<const uint8_t>(packet).subspan(start);

    int32_t cc = continuityOf(packet);
    if (lastContinuity_ == cc) return;  // a duplicate of the packet before
    int32_t previous = lastContinuity_;
    lastContinuity_ = cc;
    // The counter wraps, so 15 followed by 0 is no break.
    if (previous != -1 && cc != ((previous + 1) & 0x0F)) assembling_ = false;

    if (unitStart(packet)) {
        size_t pointer = payload[0];
        if (pointer >= payload.size()) {
            assembling_ = false;
            return;
        }
        // The pointer counts the bytes that still belong to the section begun earlier.
        std::span<const uint8_t> tail = payload.subspan(1, pointer);
        if (assembling_) {
            partial_.insert(partial_.end(), tail.begin(), tail.end());
            // split clears partial_, so its input is moved to scratch_ first.
            scratch_.swap(partial_);
            split(scratch_, out);
        }
        // A new section starts here, so whatever the tail left incomplete is given up.
        assembling_ = false;
        std::span<const uint8_t> fresh = payload.subspan(1 + pointer);
        split(fresh, out);
        return;
    }
    if (!assembling_) return;
    partial_.insert(partial_.end(), payload.begin(), payload.end());
    scratch_.swap(partial_);
    split(scratch_, out);
}

void SectionCollector::split(std::span<const uint8_t> rest, std::vector<Bytes>& out) {
    partial_.clear();
    assembling_ = false;
    while (!rest.empty()) {
        if (rest[0] == 0xFF) return;  // stuffing to the end of the packet
        // Below 3 bytes the length cannot be read yet; the fragment is kept and tried again with
        // the next payload.
        size_t need = rest.size() >= 3 ? 3 + sectionLengthOf(rest.data()) : 0;
        if (rest.size() < 3 || rest.size() < need) {
            partial_.assign(rest.begin(), rest.end());
            assembling_ = true;
            return;
        }
        out.emplace_back(rest.begin(), rest.begin() + long(need));
        rest = rest.subspan(need);
    }
}

}  // namespace ts
