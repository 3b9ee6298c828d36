/*
 * Builds teletext packets and wraps them for DVB. The packet builders put two address bytes before
 * 40 more, with Hamming codes on control values and odd parity on text. dataUnit reverses the bits
 * of such a packet inside a 46-byte unit, and teletextPes pads a list of units to whole transport
 * packets before making the PES. Packets stay in teletext bit order until dataUnit.
 */
#include "tsbuild_teletext.h"

namespace tsbuild::ttx {
namespace {

constexpr size_t kUnitSize = 46;

// The magazine has three bits, so 8 is sent as 0, and the low bit of the packet number joins the
// first nibble. Magazine 8, packet 25 gives nibbles 8 and 12.
Bytes address(uint8_t magazine, uint8_t packetNumber) {
    return Bytes{hamming84(uint8_t((magazine & 7) | (packetNumber & 1) << 3)), hamming84(uint8_t(packetNumber >> 1))};
}

// Text longer than width is cut, which keeps the packet at 42 bytes.
void appendText(Bytes& out, std::string_view text, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(oddParity(i < text.size() ? uint8_t(text[i]) : ' '));
}

}  // namespace

uint8_t hamming84(uint8_t nibble) {
    int d1 = nibble & 1, d2 = nibble >> 1 & 1, d3 = nibble >> 2 & 1, d4 = nibble >> 3 & 1;
    // The leading 1 makes each check odd, so nibble 0 becomes 0x15 and not an all-zero byte.
    int p1 = 1 ^ d1 ^ d3 ^ d4;
    int p2 = 1 ^ d1 ^ d2 ^ d4;
    int p3 = 1 ^ d1 ^ d2 ^ d3;
    int p4 = 1 ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ d4;  // odd parity over all eight bits
    return uint8_t(p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | p4 << 6 | d4 << 7);
}

uint8_t oddParity(uint8_t c) {
    c &= 0x7F;
    int ones = __builtin_popcount(c);
    return uint8_t(ones % 2 == 0 ? c | 0x80 : c);
}

uint8_t reverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r << 1 | (b >> i & 1));
    return r;
}

Bytes headerPacket(uint8_t magazine, uint8_t page, uint16_t subcode, const HeaderFlags& f, std::string_view text32) {
    Bytes p = address(magazine, 0);
    p.push_back(hamming84(page & 0x0F));
    p.push_back(hamming84(page >> 4));
    p.push_back(hamming84(subcode & 0x0F));
    // Control flags fill the bits left free beside the shorter subcode digits, so bits 7, 14 and
    // 15 of subcode are dropped.
    p.push_back(hamming84(uint8_t((subcode >> 4 & 0x07) | (f.erasePage ? 8 : 0))));
    p.push_back(hamming84(subcode >> 8 & 0x0F));
    p.push_back(hamming84(uint8_t((subcode >> 12 & 0x03) | (f.newsflash ? 4 : 0) | (f.subtitle ? 8 : 0))));
    p.push_back(hamming84(uint8_t((f.suppressHeader ? 1 : 0) | (f.update ? 2 : 0) | (f.interruptedSequence ? 4 : 0) |
                                  (f.inhibitDisplay ? 8 : 0))));
    // C12-C14 carry the national option with C12 as its most significant bit.
    uint8_t n = f.nationalOption & 7;
    p.push_back(hamming84(uint8_t((f.serialMode ? 1 : 0) | (n >> 2 & 1) << 1 | (n >> 1 & 1) << 2 | (n & 1) << 3)));
    appendText(p, text32, 32);
    return p;
}

Bytes rowPacket(uint8_t magazine, uint8_t row, std::string_view text40) {
    Bytes p = address(magazine, row);
    appendText(p, text40, 40);
    return p;
}

Bytes rawPacket(uint8_t magazine, uint8_t packetNumber, const Bytes& data40) {
    Bytes p = address(magazine, packetNumber);
    Bytes d = data40;
    d.resize(40, 0);
    append(p, d);
    return p;
}

Bytes hamming2418(uint32_t data18) {
    // Data bits D1-D18 go to bit positions 3, 5-7, 9-15 and 17-23 (from 1).
    static const int kDataPositions[18] = {3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23};
    uint32_t word = 0;
    for (int i = 0; i < 18; ++i)
        if (data18 >> i & 1) word |= 1u << (kDataPositions[i] - 1);
    // P1-P5 at positions 1, 2, 4, 8, 16 make each check odd.
    for (int k = 0; k < 5; ++k) {
        int ones = 0;
        // Parity bits set earlier do not disturb later checks, since each position is a power of
        // two and belongs to one group. Input 0 sets P1-P5 and gives 0x8B 0x80 0x00.
        for (int pos = 1; pos <= 23; ++pos)
            if ((pos >> k & 1) && pos != (1 << k) && (word >> (pos - 1) & 1)) ++ones;
        if (ones % 2 == 0) word |= 1u << ((1 << k) - 1);
    }
    if (__builtin_popcount(word) % 2 == 0) word |= 1u << 23;  // P6: odd over all 24
    return Bytes{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16)};
}

Bytes enhancementPacket(uint8_t magazine, uint8_t designation, const std::vector<Triplet>& triplets) {
    Bytes d{hamming84(designation & 0x0F)};
    for (size_t i = 0; i < 13; ++i) {
        // The designation byte and 13 triplets of three bytes fill the 40 bytes; further triplets
        // are ignored.
        Triplet t = i < triplets.size() ? triplets[i] : Triplet{63, 0x1F, 0};
        append(d, hamming2418(uint32_t(t.address & 0x3F) | uint32_t(t.mode & 0x1F) << 6 | uint32_t(t.data & 0x7F) << 11));
    }
    return rawPacket(magazine, 26, d);
}

Bytes linksPacket(uint8_t magazine, const std::vector<uint16_t>& pages) {
    Bytes d{hamming84(0)};
    for (size_t i = 0; i < 6; ++i) {
        uint16_t page = i < pages.size() ? pages[i] : 0x8FF;
        // The magazine is carried relative to the packet's own.
        uint8_t relative = uint8_t(((page >> 8) & 7) ^ (magazine & 7));
        d.push_back(hamming84(page & 0x0F));
        d.push_back(hamming84(page >> 4 & 0x0F));
        d.push_back(hamming84(0x0F));                                   // S1
        d.push_back(hamming84(uint8_t(0x07 | (relative & 1) << 3)));    // S2, M1
        d.push_back(hamming84(0x0F));                                   // S3
        d.push_back(hamming84(uint8_t(0x03 | (relative >> 1) << 2)));   // S4, M2, M3
    }
    d.push_back(hamming84(0));  // link control
    d.resize(40, hamming84(0));
    return rawPacket(magazine, 27, d);
}

Bytes dataUnit(const Bytes& packet42, uint8_t dataUnitId, bool firstField, uint8_t lineOffset) {
    // 0x2C counts the 44 bytes after it. The framing code goes in as it stands; only the packet
    // bytes pass through reverseBits.
    Bytes u{dataUnitId, 0x2C, uint8_t(0xC0 | (firstField ? 0x20 : 0) | (lineOffset & 0x1F)), 0xE4};
    for (size_t i = 0; i < 42; ++i) u.push_back(reverseBits(i < packet42.size() ? packet42[i] : 0));
    return u;
}

Bytes stuffingUnit() {
    Bytes u(kUnitSize, 0xFF);
    u[1] = 0x2C;
    return u;
}

Bytes pesData(const std::vector<Bytes>& units, uint8_t dataIdentifier) {
    Bytes d{dataIdentifier};
    for (const Bytes& u : units) append(d, u);
    // 45 header bytes + 1 + 46 k must be a multiple of 184 (= 4 units).
    size_t count = units.size();
    // Header and identifier together take 46 bytes, as much as one unit, so three units complete
    // 184. An empty list gets three stuffing units, and four units grow to seven. The loop counts
    // units, not bytes, so each must be 46 bytes long.
    while (count % 4 != 3) {
        append(d, stuffingUnit());
        ++count;
    }
    return d;
}

Bytes teletextPes(int64_t pts, const std::vector<Bytes>& units, uint8_t dataIdentifier) {
    PesOptions o;
    o.pts = pts;
    // 9 fixed bytes plus these 36 make the 45-byte header that the padding in pesData relies on;
    // change both together.
    o.headerDataLength = 0x24;
    o.dataAlignment = true;
    return pes(0xBD, pesData(units, dataIdentifier), o);
}

}  // namespace tsbuild::ttx
