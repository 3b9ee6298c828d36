// Teletext streams built packet by packet for the decoder tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "teletext/hamming.h"
#include "teletext/ttx_decoder.h"
#include "teletext/ttx_render.h"
#include "tsbuild.h"
#include "tsbuild_teletext.h"

namespace ttxtest {

using tsbuild::Bytes;
inline constexpr uint16_t kPid = 0x0106;

// Feeds 42-byte packets (teletext order) to a decoder.
inline void feed(teletext::TtxDecoder& d, const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) teletext::decodePacket(d, std::span<const uint8_t, 42>(p.data(), 42));
}

// The transport packets of one teletext PES carrying `packets`.
inline Bytes stream(const std::vector<Bytes>& packets, int64_t pts = 1000, uint8_t dataIdentifier = 0x10) {
    std::vector<Bytes> units;
    for (const Bytes& p : packets) units.push_back(tsbuild::ttx::dataUnit(p));
    uint8_t cc = 0;
    return tsbuild::packetizePes(kPid, cc, tsbuild::ttx::teletextPes(pts, units, dataIdentifier));
}

// The texts of a rendered row, joined.
inline std::string text(const teletext::TtxRow& row) {
    std::string s;
    for (const teletext::TtxCell& c : row) s += c.mosaic >= 0 ? "#" : c.text;
    return s;
}

// Row codes from text: characters as they are, padded with spaces.
inline teletext::CharRow codes(std::string_view text) {
    teletext::CharRow r;
    r.fill(0x20);
    for (size_t i = 0; i < text.size() && i < r.size(); ++i) r[i] = int8_t(text[i] & 0x7F);
    return r;
}

}  // namespace ttxtest
