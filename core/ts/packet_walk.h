// Walks a byte stream that arrives in chunks of any size and alignment,
// taking every sync byte with a whole packet after it for a packet start: a
// byte other than the sync byte is skipped, and no lock is kept. The PID tap
// and the subtitle and teletext sessions read their one PID this way; a
// false start costs them one misread packet of a PID they already filter by.
// The consumers that pass packets on use ts::PacketFramer instead, which
// trusts a sync byte only once the next one confirms it.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "ts/packet.h"

namespace ts {

class PacketWalk {
public:
    explicit PacketWalk(uint8_t syncByte = kSyncByte) : syncByte_(syncByte) { carry_.reserve(kPacketSize); }

    // Calls onPacket(PacketRef) for each packet of the kept tail followed by
    // `chunk`, in order, and keeps what is left: fewer than 188 bytes. A
    // packet that starts in the tail is read from a copy of the tail and at
    // most 187 bytes of the chunk; every other one where it lies.
    template <class Fn>
    void feed(std::span<const uint8_t> chunk, Fn&& onPacket) {
        const size_t carried = carry_.size();
        const size_t total = carried + chunk.size();
        if (total < kPacketSize) {
            carry_.insert(carry_.end(), chunk.begin(), chunk.end());
            return;
        }
        size_t d = 0;  // position in the tail followed by the chunk
        if (carried > 0) {
            bool stitched = false;
            while (d < carried && total - d >= kPacketSize) {
                if (carry_[d] != syncByte_) {
                    d = nextSync(carry_, d, carried);
                    continue;
                }
                if (!stitched) {
                    stitch_.assign(carry_.begin(), carry_.end());
                    stitch_.insert(stitch_.end(), chunk.begin(),
                                   chunk.begin() + long(std::min(chunk.size(), kPacketSize - 1)));
                    stitched = true;
                }
                onPacket(PacketRef(stitch_.data() + d, kPacketSize));
                d += kPacketSize;
            }
            if (d < carried) {  // the walk stopped inside the tail
                carry_.erase(carry_.begin(), carry_.begin() + long(d));
                carry_.insert(carry_.end(), chunk.begin(), chunk.end());
                return;
            }
        }
        size_t at = d - carried;
        const size_t n = chunk.size();
        while (n - at >= kPacketSize) {
            if (chunk[at] != syncByte_) {
                at = nextSync(chunk, at, n);
                continue;
            }
            onPacket(PacketRef(chunk.data() + at, kPacketSize));
            at += kPacketSize;
        }
        carry_.assign(chunk.begin() + long(std::min(at, n)), chunk.end());
    }

    size_t carried() const { return carry_.size(); }

private:
    // The next sync byte of bytes[0, end) after `from`, or end.
    size_t nextSync(std::span<const uint8_t> bytes, size_t from, size_t end) const {
        const void* next = std::memchr(bytes.data() + from + 1, syncByte_, end - from - 1);
        return next ? size_t(static_cast<const uint8_t*>(next) - bytes.data()) : end;
    }

    uint8_t syncByte_;
    Bytes carry_;
    Bytes stitch_;
};

}  // namespace ts
