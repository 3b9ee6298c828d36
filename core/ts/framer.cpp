#include "ts/framer.h"

#include <algorithm>
#include <cstring>

namespace ts {
namespace {

// dst := a followed by b, reusing dst's capacity. Neither may lie in dst.
void assignJoined(Bytes& dst, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
    dst.resize(a.size() + b.size());
    if (!a.empty()) std::memcpy(dst.data(), a.data(), a.size());
    if (!b.empty()) std::memcpy(dst.data() + a.size(), b.data(), b.size());
}

}  // namespace

// Where the packets a scan finds go: the first run of packets is kept as a
// range of the scanned bytes, and only a second one makes a copy of both
// into `copy` necessary (runs are few: one unless the stream loses step).
struct PacketFramer::Runs {
    std::span<const uint8_t> in;
    Bytes& copy;
    Run first{0, 0};
    size_t count = 0;

    void add(size_t begin, size_t end) {
        if (count == 0) {
            first = {begin, end};
        } else {
            if (count == 1) copy.insert(copy.end(), in.begin() + long(first.begin), in.begin() + long(first.end));
            copy.insert(copy.end(), in.begin() + long(begin), in.begin() + long(end));
        }
        ++count;
    }
    std::span<const uint8_t> packets() const {
        if (count == 1) return in.subspan(first.begin, first.end - first.begin);
        if (count > 1) return copy;
        return {};
    }
};

// Takes packets from `runs.in` starting at d, as long as a packet may start
// before `stop`. Returns where the next packet may start. `beyond` is what
// follows runs.in, searched only for the next sync byte when step is lost,
// so that a position past runs.in may be returned.
size_t PacketFramer::scan(Runs& runs, size_t d, size_t stop, std::span<const uint8_t> beyond) {
    std::span<const uint8_t> in = runs.in;
    const size_t len = in.size();
    bool runOpen = false;
    size_t runBegin = 0;
    auto closeRun = [&](size_t end) {
        if (!runOpen) return;
        runOpen = false;
        runs.add(runBegin, end);
    };
    // Skips to the next sync byte after d (or the end), counting what is lost.
    auto resync = [&](size_t d) {
        const void* hit = d + 1 < len ? std::memchr(in.data() + d + 1, syncByte_, len - d - 1) : nullptr;
        size_t next = hit ? size_t(static_cast<const uint8_t*>(hit) - in.data()) : len;
        if (!hit && !beyond.empty()) {
            const void* far = std::memchr(beyond.data(), syncByte_, beyond.size());
            next += far ? size_t(static_cast<const uint8_t*>(far) - beyond.data()) : beyond.size();
        }
        skipped_ += next - d;
        return next;
    };

    while (d < stop && len - d >= kPacketSize) {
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
        while (d < stop && len - d >= kPacketSize && in[d] == syncByte_) d += kPacketSize;
    }
    closeRun(std::min(d, len));
    return d;
}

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
    Runs runs{in, runs_};
    size_t d = scan(runs, 0, in.size());
    // in is the chunk or joined_, never carry_, so the copy cannot overlap.
    assignJoined(carry_, in.subspan(std::min(d, in.size())));
    return runs.packets();
}

std::array<std::span<const uint8_t>, 2> PacketFramer::frameParts(std::span<const uint8_t> chunk) {
    // The carry (at most a packet) and the first two packets' worth of the
    // chunk hold every packet that starts in the carry; only those are
    // joined, the rest is framed where it lies.
    constexpr size_t kHead = 2 * kPacketSize;
    if (carry_.empty() || chunk.size() <= kHead) return {frame(chunk), {}};
    runs_.clear();
    stitched_.clear();
    assignJoined(joined_, carry_, chunk.first(kHead));
    Runs head{joined_, stitched_};
    size_t d = scan(head, 0, carry_.size(), chunk.subspan(kHead));
    Runs body{chunk, runs_};
    d = scan(body, d - carry_.size(), chunk.size());
    assignJoined(carry_, chunk.subspan(std::min(d, chunk.size())));
    return {head.packets(), body.packets()};
}

}  // namespace ts
