// Packet synchronisation and section assembly: the edge cases of the bottom
// layer, each as a short packet sequence on one PID.
#include <gtest/gtest.h>

#include "demux.h"
#include "scanner.h"
#include "tsbuild.h"

namespace {

using tsbuild::Bytes;
// The one PID that run() subscribes to; the helpers below build their packets on it.
constexpr uint16_t kPid = 0x100;

// The fill byte serves as table id extension and as body, so sections with different fills differ
// in header and content and cannot be mistaken for one another in a comparison.
Bytes sectionOf(size_t bodySize, uint8_t fill) { return tsbuild::section(0x80, fill, 0, Bytes(bodySize, fill)); }

// A packet on kPid with the given payload (PSI-style 0xFF stuffing).
Bytes pkt(uint8_t cc, bool unitStart, const Bytes& payload) { return tsbuild::packet(kPid, cc, unitStart, payload); }

// The pointer_field tells how many bytes of the packet still belong to the previous section. With
// it, 183 of the 184 payload bytes are left, hence the cuts at 183 further down.
Bytes withPointer(uint8_t pointer, const Bytes& rest) {
    Bytes p{pointer};
    tsbuild::append(p, rest);
    return p;
}

// Takes the half-open range from `from` up to but not including `to`; both must lie within the
// bytes.
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

struct Outcome {
    std::vector<Bytes> sections;
    uint64_t crcErrors = 0;
    uint64_t lengthErrors = 0;
};

// Sends the packets through a new demux, so continuity counters, partial sections and error counts
// start from nothing in each case.
Outcome run(const std::vector<Bytes>& packets) {
    Outcome out;
    si::SectionDemux demux([&](uint16_t pid, const std::vector<uint8_t>& s) {
        EXPECT_EQ(pid, kPid);
        out.sections.push_back(s);
    });
    demux.subscribe(kPid);
    for (const Bytes& p : packets) {
        // handlePacket gets a bare pointer without a size, so a helper that built a packet of the
        // wrong length has to be noticed here.
        EXPECT_EQ(p.size(), tsbuild::kPacket);
        demux.handlePacket(p.data());
    }
    // Read after the last packet, because an unfinished section is counted when a later packet
    // starts the next one.
    out.crcErrors = demux.crcErrors();
    out.lengthErrors = demux.lengthErrors();
    return out;
}

TEST(SectionDemux, AssemblyEdgeCases) {
    const Bytes a = sectionOf(20, 0xA1);
    const Bytes b = sectionOf(30, 0xB2);
    const Bytes big = sectionOf(300, 0xC3);  // spans two packets
    // The last byte belongs to the CRC, so the content stays intact and the checksum alone is
    // wrong.
    Bytes badCrc = a;
    badCrc.back() ^= 1;
    // The low 12 bits of 0xBFFE hold the length. 4094 is one more than the 4093 a section may
    // have, and the three header bytes are enough to reject it.
    Bytes tooLong{0x80, 0xBF, 0xFE};  // section_length 4094
    Bytes tdt = tsbuild::tdt(1700000000);

    // This and the variants below carry the second half of the big section with the counter that
    // is due. Without the changed bit they would complete it, so an empty result proves that the
    // bit was obeyed. Here it is the top bit of transport_scrambling_control.
    Bytes scrambledPart = pkt(1, false, slice(big, 183, big.size()));
    scrambledPart[3] |= 0x80;
    // The top bit of byte 1 is transport_error_indicator.
    Bytes erroredPart = pkt(1, false, slice(big, 183, big.size()));
    erroredPart[1] |= 0x80;
    // Counter 1 is used again by the packet with the real payload. Had this one moved the demux on
    // to 1, that packet would look like a repeat and the section would be lost.
    Bytes afOnly = tsbuild::packet(kPid, 1, false, {}, {.present = true}, false);  // no payload, same counter
    // Flags an adaptation field next to the payload and gives it a length of 183, which fills the
    // packet to its end. The case goes on with counter 2, accepted because this packet's 1 was
    // remembered.
    Bytes hugeAf = pkt(1, false, slice(big, 183, big.size()));
    hugeAf[3] |= 0x20;
    hugeAf[4] = 183;
    Bytes afThenRest = tsbuild::packet(kPid, 1, false, slice(big, 183, big.size()), {.present = true});

    // Losses are split by cause. A continuity jump, a bad pointer_field, scrambling and transport
    // errors drop a partial section without counting it, so both counters stay at their default of
    // zero; a wrong CRC, an impossible length and a section cut short by the next one are counted.
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        std::vector<Bytes> sections;
        uint64_t crcErrors = 0;
        uint64_t lengthErrors = 0;
    } cases[] = {
        {"one section", {pkt(0, true, withPointer(0, a))}, {a}},
        {"section over two packets",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))), pkt(1, false, slice(big, 183, big.size()))},
         {big}},
        {"a repeated packet is ignored",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))), pkt(0, true, withPointer(0, slice(big, 0, 183))),
          pkt(1, false, slice(big, 183, big.size()))},
         {big}},
        {"a continuity jump drops the partial section silently",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))), pkt(2, false, slice(big, 183, big.size()))},
         {}},
        {"a pointer_field past the packet drops the partial section",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))), pkt(1, true, withPointer(184, slice(big, 183, big.size())))},
         {}},
        {"two sections share a packet", {pkt(0, true, withPointer(0, tsbuild::cat({a, b})))}, {a, b}},
        {"stuffing ends the packet's sections",
         {pkt(0, true, withPointer(0, tsbuild::cat({a, Bytes{0xFF}, b})))},
         {a}},
        {"the pointer_field bytes end the previous section",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))),
          pkt(1, true, withPointer(uint8_t(big.size() - 183), tsbuild::cat({slice(big, 183, big.size()), a})))},
         {big, a}},
        {"a wrong CRC is counted and dropped", {pkt(0, true, withPointer(0, tsbuild::cat({badCrc, b})))}, {b}, 1},
        {"section_length 4094 is counted and dropped", {pkt(0, true, withPointer(0, tooLong))}, {}, 0, 1},
        {"an unfinished section is counted once when the next one starts",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))), pkt(1, true, withPointer(0, a))},
         {a},
         0,
         1},
        {"a continuation without a start is dropped", {pkt(0, false, a)}, {}},
        {"a short-form section passes without a CRC check", {pkt(0, true, withPointer(0, tdt))}, {tdt}},
        {"scrambled payload resets", {pkt(0, true, withPointer(0, slice(big, 0, 183))), scrambledPart}, {}},
        {"transport error resets", {pkt(0, true, withPointer(0, slice(big, 0, 183))), erroredPart}, {}},
        {"a packet without payload changes nothing",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))), afOnly, pkt(1, false, slice(big, 183, big.size()))},
         {big}},
        {"an adaptation field over 182 bytes drops the packet but keeps its counter",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))), hugeAf, pkt(2, false, slice(big, 183, big.size()))},
         {big}},
        {"payload after an adaptation field",
         {pkt(0, true, withPointer(0, slice(big, 0, 183))), afThenRest},
         {big}},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.packets);
        EXPECT_EQ(o.sections, c.sections) << c.name;
        EXPECT_EQ(o.crcErrors, c.crcErrors) << c.name;
        EXPECT_EQ(o.lengthErrors, c.lengthErrors) << c.name;
    }
}

// Feeds the chunks as they are cut to one scanner, so what is left of a chunk has to be joined
// with the next.
uint64_t packetsAccepted(const std::vector<Bytes>& chunks) {
    si::Scanner scanner(false);
    for (const Bytes& c : chunks) scanner.feed(c.data(), c.size());
    return scanner.packetCount();
}

// A packet is found by its sync byte and, where the chunk reaches far enough, by another one 188
// bytes later. The count must not depend on how the stream is cut.
TEST(Scanner, PacketSynchronisation) {
    Bytes null = tsbuild::nullPacket();
    Bytes three = tsbuild::cat({null, null, null});
    Bytes junk(50, 0x47);  // sync bytes that are not followed by a packet 188 later
    // Leaves a false sync byte at every even offset, 25 in all, before the first real packet at
    // offset 50.
    for (size_t i = 1; i < junk.size(); i += 2) junk[i] = 0x00;
    Bytes lone = null;
    // The 12 stray bytes are too few for a second packet, so the zero at offset 188 does not count
    // against the first.
    lone.resize(200, 0x00);  // one packet and a few stray bytes at the end

    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        uint64_t packets;
    } cases[] = {
        {"aligned", {three}, 3},
        {"starts inside a packet", {tsbuild::cat({junk, three})}, 3},
        {"shorter than a packet", {Bytes(187, 0x47)}, 0},
        {"empty", {Bytes{}}, 0},
        {"the last packet of a chunk stands on its own sync byte", {lone}, 1},
        {"packets cut across chunks", tsbuild::cutAt(tsbuild::cat({junk, three}), {7, 200, 201, 500}), 3},
        {"one byte at a time", tsbuild::cutEvery(three, 1), 3},
    };
    for (const Case& c : cases) EXPECT_EQ(packetsAccepted(c.chunks), c.packets) << c.name;
}

TEST(Scanner, LookAheadFollowsTheChunkBoundaries) {
    // A sync byte whose successor 188 bytes on is not a sync byte: accepted
    // when the chunk ends before the look-ahead, skipped when it does not.
    Bytes stream = tsbuild::nullPacket();
    // A null packet followed by 188 zero bytes, exactly the length of two packets.
    stream.resize(376, 0x00);
    // Offset 188 is already inside this chunk, but one byte is missing to a second whole packet,
    // so the look-ahead is not made.
    EXPECT_EQ(packetsAccepted({Bytes(stream.begin(), stream.begin() + 375)}), 1u);
    // With the last byte present the zero at offset 188 is checked, the sync byte is taken for a
    // chance match, and nothing else in the stream looks like a packet.
    EXPECT_EQ(packetsAccepted({stream}), 0u);
}

}  // namespace
