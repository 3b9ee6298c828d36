#include "mux/frame.h"

#include <algorithm>

namespace mux {

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

FrameHeader readHeader(const uint8_t* p) { return {p[0], readLe32(p + 1), readLe32(p + 5)}; }

void writeHeader(uint8_t* p, uint8_t type, uint32_t id, uint32_t length) {
    p[0] = type;
    for (int i = 0; i < 4; ++i) {
        p[1 + i] = uint8_t(id >> 8 * i);
        p[5 + i] = uint8_t(length >> 8 * i);
    }
}

void appendFrame(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::span<const uint8_t> payload) {
    // Room for the whole frame first: should memory run out, out keeps no
    // header without its payload, which would garble every frame after it.
    size_t need = out.size() + kFrameHeader + payload.size();
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
    uint8_t h[kFrameHeader];
    writeHeader(h, type, id, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), h, h + kFrameHeader);
    out.insert(out.end(), payload.begin(), payload.end());
}

void appendFrame(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::string_view text) {
    appendFrame(out, type, id,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace mux
