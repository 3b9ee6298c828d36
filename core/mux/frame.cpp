/*
 * Encodes and decodes the frame header and builds the payloads of the add frames. Header fields
 * and source ids are little-endian, while service ids and PIDs are big-endian, so the two kinds of
 * helper must not be swapped.
 */
#include "mux/frame.h"

#include <algorithm>

namespace mux {
namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::array<uint8_t, 2> be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

}  // namespace

uint32_t readLe32(const uint8_t* p) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
    // overflow an int. Bytes 2C 01 00 00 give 300.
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
    // Doubling keeps a run of small frames from reallocating each time: with capacity 100 and 90
    // bytes used, a payload of 20 needs 119 and reserves 200.
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
    uint8_t h[kFrameHeader];
    writeHeader(h, type, id, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), h, h + kFrameHeader);
    out.insert(out.end(), payload.begin(), payload.end());
}

void appendFrame(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::string_view text) {
    appendFrame(out, type, id, bytesOf(text));
}

std::vector<uint8_t> encodeFrame(uint8_t type, uint32_t id, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    appendFrame(out, type, id, payload);
    return out;
}

// The caller must send exactly length bytes after this header, or the receiver takes the next
// header from the wrong place.
std::array<uint8_t, kFrameHeader> encodeHeader(uint8_t type, uint32_t id, uint32_t length) {
    std::array<uint8_t, kFrameHeader> h;
    writeHeader(h.data(), type, id, length);
    return h;
}

std::vector<uint8_t> splitPayload(uint16_t sid) {
    auto b = be16(sid);
    return {b.begin(), b.end()};
}

std::vector<uint8_t> sourcePayload(uint32_t source, std::span<const uint8_t> rest) {
    // Sized once: growing a 4-byte vector by insert trips g++ 12's
    // -Warray-bounds at -O3.
    std::vector<uint8_t> p(4 + rest.size());
    for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(source >> (8 * i));
    std::copy(rest.begin(), rest.end(), p.begin() + 4);
    return p;
}

std::vector<uint8_t> cleanPayload(uint32_t source, std::string_view prefsJson) {
    return sourcePayload(source, bytesOf(prefsJson));
}

// The temporary array from be16 lives until the call returns, by which time its bytes are copied.
// The result is the 6 bytes that FrameExecutor::add requires.
std::vector<uint8_t> tapPayload(uint32_t source, uint16_t pid) { return sourcePayload(source, be16(pid)); }

}  // namespace mux
