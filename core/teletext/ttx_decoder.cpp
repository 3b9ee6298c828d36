/*
 * Turns PES payloads into stored subpages. decodePayload() cuts out the data units and puts their
 * bits in order, decodePacket() reads the address, and a header packet picks the subpage that
 * later packets of its magazine write to, so rows without a header before them are dropped.
 * `current` and `byStamp` point into the nodes of `pages`, which is why subpages are removed
 * through removeSubpage(). Storing a packet stamps its subpage; the stamps give the eviction
 * order, and the pool is told when the count changes.
 */
#include "teletext/ttx_decoder.h"

#include "teletext/hamming.h"
#include "ts/byte_reader.h"

namespace teletext {
namespace {

constexpr uint8_t kFramingCode = 0xE4;
// One byte of parity and offset, the framing code and the 42-byte packet.
constexpr uint8_t kUnitLength = 44;
constexpr uint8_t kNonSubtitleUnit = 0x02;
constexpr uint8_t kSubtitleUnit = 0x03;

void stampSubpage(TtxDecoder& d, TtxSubpage& s) {
    ++d.stamp;
    // Stamp 0 means the subpage is not in `byStamp` yet. Otherwise its node is moved to the new
    // key; the count stays the same, so the pool need not hear of it.
    if (s.stamp != 0) {
        auto node = d.byStamp.extract(s.stamp);
        node.key() = d.stamp;
        d.byStamp.insert(std::move(node));
    } else {
        d.byStamp.emplace(d.stamp, &s);
        if (d.pool) d.pool->resized(d, d.byStamp.size() - 1);
    }
    s.stamp = d.stamp;
    d.touched.insert(s.page);
}

void removeSubpage(TtxDecoder& d, TtxSubpage& s) {
    // The pointers go first, since the erase below destroys `s`.
    for (TtxSubpage*& c : d.current)
        if (c == &s) c = nullptr;
    if (s.stamp != 0 && d.byStamp.erase(s.stamp) && d.pool) d.pool->resized(d, d.byStamp.size() + 1);
    auto page = d.pages.find(s.page);
    page->second.erase(s.subcode);
    if (page->second.empty()) d.pages.erase(page);
}

TtxSubpage& subpageFor(TtxDecoder& d, int32_t pageNumber, int32_t subcode) {
    auto& subpages = d.pages[pageNumber];
    auto found = subpages.find(subcode);
    if (found != subpages.end()) return found->second;
    if (subpages.size() >= kMaxSubpagesPerPage) {
        TtxSubpage* oldest = nullptr;
        for (auto& [code, s] : subpages)
            if (!oldest || s.stamp < oldest->stamp) oldest = &s;
        removeSubpage(d, *oldest);
    }
    if (d.byStamp.size() >= kMaxSubpages) removeOldestSubpage(d);
    if (d.pool) d.pool->makeRoom(d);
    // Looked up again: making room may have removed this page's last subpage, and with it the map
    // that `subpages` refers to.
    TtxSubpage& s = d.pages[pageNumber][subcode];
    s.page = pageNumber;
    s.subcode = subcode;
    return s;
}

void header(TtxDecoder& d, int magazine, ts::ByteReader data) {
    // One bad byte refuses the whole header before anything changes, so the magazine's current
    // page stays open.
    int n[8];
    for (int& v : n)
        if ((v = hamming84(data.u8())) < 0) return;
    const int units = n[0], tens = n[1];
    const bool erase = n[3] & 8, newsflash = n[5] & 4, subtitle = n[5] & 8, inhibit = n[6] & 8;
    const bool serial = n[7] & 1;
    // In serial mode a header closes the pages of the other magazines too.
    if (serial) d.current.fill(nullptr);
    d.current[size_t(magazine)] = nullptr;

    d.headerSeen = true;
    d.headerPage = magazine * 256 + tens * 16 + units;
    // C12 is the most significant bit of the option.
    d.headerOption = (n[7] >> 1 & 1) * 4 + (n[7] >> 2 & 1) * 2 + (n[7] >> 3 & 1);
    for (int column = 8; column < kColumns; ++column) d.headerChars[size_t(column)] = int8_t(parity7(data.u8()));
    if (tens == 15 && units == 15) return;  // time filling: ends the magazine's page

    // The masks strip control bits that share these bytes. S1 = 5, S2 = 3 and S3 = S4 = 0 give
    // 0x35.
    int32_t subcode = n[2] | (n[3] & 7) << 4 | n[4] << 8 | (n[5] & 3) << 12;
    TtxSubpage& s = subpageFor(d, d.headerPage, subcode);
    // Without the erase flag, rows from earlier transmissions remain beside the new ones. Erased
    // rows keep their characters but count as absent.
    if (erase) {
        s.rowPresent.fill(false);
        s.enhancements.reset();
        s.links.fill(-1);
        s.linksPresent = false;
    }
    s.rowPresent[0] = true;
    for (int column = 8; column < kColumns; ++column) s.chars[0][size_t(column)] = d.headerChars[size_t(column)];
    s.nationalOption = d.headerOption;
    s.newsflash = newsflash;
    s.subtitle = subtitle;
    s.inhibitDisplay = inhibit;
    d.current[size_t(magazine)] = &s;
    stampSubpage(d, s);
}

void row(TtxSubpage& s, int number, ts::ByteReader data) {
    s.rowPresent[size_t(number)] = true;
    for (int8_t& c : s.chars[size_t(number)]) c = int8_t(parity7(data.u8()));
}

bool enhancement(TtxSubpage& s, ts::ByteReader data) {
    int designation = hamming84(data.u8());
    if (designation < 0) return false;
    if (!s.enhancements) s.enhancements = std::make_unique<std::array<X26Packet, 16>>();
    X26Packet& p = (*s.enhancements)[size_t(designation)];
    p.present = true;
    for (Triplet& t : p.triplets) {
        uint8_t b0 = data.u8(), b1 = data.u8(), b2 = data.u8();
        int32_t v = hamming2418(b0, b1, b2);
        t.valid = v >= 0;
        t.address = t.valid ? uint8_t(v & 0x3F) : 0;
        t.mode = t.valid ? uint8_t(v >> 6 & 0x1F) : 0;
        t.data = t.valid ? uint8_t(v >> 11 & 0x7F) : 0;
    }
    return true;
}

// A page link of packet X/27/0: six Hamming bytes, the magazine relative
// to the packet's own.
int32_t link(int magazine, ts::ByteReader bytes) {
    int n[6];
    bool ok = true;
    for (int& v : n) ok = (v = hamming84(bytes.u8())) >= 0 && ok;
    if (!ok || (n[0] == 15 && n[1] == 15)) return -1;
    int relative = (n[3] >> 3) | (n[5] >> 2 & 1) << 1 | (n[5] >> 3) << 2;
    // Magazine 8 counts as 0 in the XOR: magazine 1 with relative 3 links to 2, and magazine 8
    // with relative 0 gives 0, which is turned back into 8.
    int linked = (magazine & 7) ^ relative;
    return (linked == 0 ? 8 : linked) * 256 + n[1] * 16 + n[0];
}

bool links(TtxSubpage& s, int magazine, ts::ByteReader data) {
    if (hamming84(data.u8()) != 0) return false;
    constexpr int kStored[] = {0, 1, 2, 3, -1, 4};  // link 4 is not kept; link 5 is the index
    for (int slot : kStored) {
        // Taken before the slot is tested, so the link that is not kept still uses up its six
        // bytes.
        ts::ByteReader bytes = data.sub(6);
        if (slot >= 0) s.links[size_t(slot)] = link(magazine, bytes);
    }
    s.linksPresent = true;
    return true;
}

}  // namespace

void decodePacket(TtxDecoder& d, std::span<const uint8_t, 42> packet) {
    int address0 = hamming84(packet[0]), address1 = hamming84(packet[1]);
    if (address0 < 0 || address1 < 0) return;
    int magazine = address0 & 7;
    if (magazine == 0) magazine = 8;
    // The row's lowest bit travels with the magazine: address0 = 10 and address1 = 11 are magazine
    // 2, row 23.
    int number = address1 * 2 + (address0 >> 3);
    ts::ByteReader data(packet.data() + 2, 40);
    if (number == 0) {
        header(d, magazine, data);
        return;
    }
    TtxSubpage* s = d.current[size_t(magazine)];
    if (!s || number > 27) return;
    bool stored = true;
    if (number <= 24) row(*s, number, data);
    else if (number == 26) stored = enhancement(*s, data);
    else if (number == 27) stored = links(*s, magazine, data);
    else stored = false;  // X/25
    if (stored) stampSubpage(d, *s);
}

bool decodePayload(TtxDecoder& d, std::span<const uint8_t> payload) {
    ts::ByteReader r(payload);
    uint8_t dataIdentifier = r.u8();
    if (!r.ok() || dataIdentifier < 0x10 || dataIdentifier > 0x1F) return false;
    while (r.remaining() >= 2) {
        uint8_t id = r.u8();
        uint8_t length = r.u8();
        // A cut unit ends the walk, but the payload still counts as teletext.
        if (length > r.remaining()) break;
        ts::ByteReader unit = r.sub(length);
        if ((id != kNonSubtitleUnit && id != kSubtitleUnit) || length != kUnitLength) continue;
        unit.skip(1);  // field parity and line offset
        if (unit.u8() != kFramingCode) continue;
        std::array<uint8_t, 42> packet;
        for (uint8_t& b : packet) b = reverseBits(unit.u8());
        decodePacket(d, packet);
    }
    return true;
}

void removeOldestSubpage(TtxDecoder& d) { removeSubpage(d, *d.byStamp.begin()->second); }

// Gives null for an empty map.
const TtxSubpage* latestSubpage(const std::map<int32_t, TtxSubpage>& subpages) {
    const TtxSubpage* best = nullptr;
    for (const auto& [code, s] : subpages)
        if (!best || s.stamp > best->stamp) best = &s;
    return best;
}

}  // namespace teletext
