#include "ts/framer.h"

#include <algorithm>
#include <cstring>

namespace ts {
namespace {

struct Run {
    size_t begin;
    size_t end;
};

// dst := a followed by b, reusing dst's capacity. Neither may lie in dst.
void assignJoined(Bytes& dst, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
    dst.resize(a.size() + b.size());
    if (!a.empty()) std::memcpy(dst.data(), a.data(), a.size());
    if (!b.empty()) std::memcpy(dst.data() + a.size(), b.data(), b.size());
}

}  // namespace

std::span<const uint8_t> PacketFramer::frame(std::span<const uint8_t> chunk) {
    runs_.clear();
    if (carry_.size() + chunk.size() < kPacketSize) {
        // Still short of a packet: only the carry grows.
        carry_.insert(carry_.end(), chunk.begin(), chunk.end());
        return {};
    }
    std::span<const uint8_t> in = chunk;
    if (!carry_.empty()) {
        assignJoined(joined_, carry_, chunk);
        in = joined_;
    }
    const size_t len = in.size();

    // Runs are few (one unless the stream loses step), so the first is kept
    // aside and only a second one makes the copy into runs_ necessary.
    Run first{0, 0};
    size_t runCount = 0;
    bool runOpen = false;
    size_t runBegin = 0;
    auto closeRun = [&](size_t end) {
        if (!runOpen) return;
        runOpen = false;
        if (runCount == 0) {
            first = {runBegin, end};
        } else {
            if (runCount == 1) runs_.insert(runs_.end(), in.begin() + long(first.begin), in.begin() + long(first.end));
            runs_.insert(runs_.end(), in.begin() + long(runBegin), in.begin() + long(end));
        }
        ++runCount;
    };
    // Skips to the next sync byte after d (or the end), counting what is lost.
    auto resync = [&](size_t d) {
        const void* hit = d + 1 < len ? std::memchr(in.data() + d + 1, syncByte_, len - d - 1) : nullptr;
        size_t next = hit ? size_t(static_cast<const uint8_t*>(hit) - in.data()) : len;
        skipped_ += next - d;
        return next;
    };

    size_t d = 0;
    while (len - d >= kPacketSize) {
        if (in[d] != syncByte_) {
            closeRun(d);
            if (accepted_) locked_ = false;
            d = resync(d);
            continue;
        }
        if (!locked_) {
            if (d + kPacketSize >= len) break;  // the confirming byte is not here yet
            if (in[d + kPacketSize] != syncByte_) {
                d = resync(d);
                continue;
            }
            locked_ = true;
        }
        accepted_ = true;
        if (!runOpen) {
            runOpen = true;
            runBegin = d;
        }
        d += kPacketSize;
        // In step: stride over the packets while the sync bytes keep coming.
        while (len - d >= kPacketSize && in[d] == syncByte_) d += kPacketSize;
    }
    closeRun(std::min(d, len));

    std::span<const uint8_t> out;
    if (runCount == 1)
        out = in.subspan(first.begin, first.end - first.begin);
    else if (runCount > 1)
        out = runs_;
    // in is the chunk or joined_, never carry_, so the copy cannot overlap.
    assignJoined(carry_, in.subspan(std::min(d, len)));
    return out;
}

}  // namespace ts
