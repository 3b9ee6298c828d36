#include "mux/frame.h"

namespace mux {

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

FrameHeader readHeader(const uint8_t* p) { return {p[0], readLe32(p + 1), readLe32(p + 5)}; }

void appendFrame(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::span<const uint8_t> payload) {
    uint32_t len = static_cast<uint32_t>(payload.size());
    uint8_t h[kFrameHeader] = {type,          uint8_t(id),         uint8_t(id >> 8),
                               uint8_t(id >> 16), uint8_t(id >> 24), uint8_t(len),
                               uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
    out.insert(out.end(), h, h + kFrameHeader);
    out.insert(out.end(), payload.begin(), payload.end());
}

void appendFrame(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::string_view text) {
    appendFrame(out, type, id,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace mux
