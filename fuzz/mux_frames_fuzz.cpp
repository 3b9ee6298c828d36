// The frame path of a multiplex session without sockets: arbitrary bytes,
// received in arbitrary pieces, cut into frames and executed against the
// session's consumers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mux/executor.h"
#include "mux/frame_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the receive piece size, whether a receive may
    // run on into the second space as a session's does, and whether taken
    // payloads are handed back for reuse; a small buffer makes the
    // large-frame path reachable with small inputs.
    size_t piece = 1 + data[0] % 64;
    bool scattered = data[0] & 0x40;
    bool recycle = data[0] & 0x80;
    mux::FrameAssembler frames(64);
    // Replies, early ones included, are always whole frames.
    auto whole = [](std::span<const uint8_t> bytes) {
        size_t p = 0;
        while (p + mux::kFrameHeader <= bytes.size()) p += mux::kFrameHeader + mux::readHeader(&bytes[p]).length;
        if (p != bytes.size()) __builtin_trap();
    };
    mux::FrameExecutor exec(0x47, whole);
    std::vector<uint8_t> out;
    size_t pos = 1;
    mux::Frame f;
    while (pos < size) {
        std::array<std::span<uint8_t>, 2> spaces = frames.spaces();
        if (!scattered) spaces[1] = {};
        size_t n = 0;
        for (std::span<uint8_t> space : spaces) {
            size_t k = std::min({piece - n, space.size(), size - pos});
            if (k) std::memcpy(space.data(), data + pos, k);
            pos += k;
            n += k;
            if (k < space.size()) break;
        }
        frames.received(n);
        for (;;) {
            auto next = frames.next(f);
            if (next == mux::FrameAssembler::Next::OverLimit) return 0;
            if (next == mux::FrameAssembler::Next::NeedMore) break;
            out.clear();
            bool bye = exec.execute(f, out);
            whole(out);
            if (bye) return 0;
            if (recycle) frames.recycle(std::move(f.payload));
            f = mux::Frame{};
        }
    }
    return 0;
}
