// The PID tap answers per chunk whether its PID carried payload data; empty
// PES headers and stuffing do not count.
#include <gtest/gtest.h>

#include "ts/pid_tap.h"
#include "ts_fixture.h"

namespace {

using tstest::Bytes;
using namespace tsbuild;

constexpr uint16_t kPid = 0x321;

// A unit-start packet whose payload is `payload`, padded with adaptation
// field stuffing (so the payload ends exactly at the packet end).
Bytes startPacket(const Bytes& payload, uint16_t pid = kPid) {
    return packet(pid, 0, true, payload, Adaptation{}, /*stuffPayload=*/false);
}

Bytes pesHeader(uint16_t pesLength, uint8_t headerDataLength) {
    Bytes h{0x00, 0x00, 0x01, 0xBD};
    put16(h, pesLength);
    h.push_back(0x80);
    h.push_back(0x00);
    h.push_back(headerDataLength);
    h.resize(9 + headerDataLength, 0xFF);
    return h;
}

TEST(PidTap, CountsOnlyPacketsWithPayloadData) {
    Bytes headerOnly = pes(0xBD, 90000, {});  // PES_packet_length = header data length + 3
    ASSERT_EQ(headerOnly[5], 8);
    Bytes afOnly = packet(kPid, 0, false, {}, Adaptation{true, true});
    Bytes longAf = packet(kPid, 0, true, Bytes(9, 0x00));  // 175 bytes of adaptation field
    longAf[3] = 0x30;
    longAf[4] = 175;
    Bytes tooLongAf = packet(kPid, 0, false, Bytes(1, 0x00));
    tooLongAf[3] = 0x30;
    tooLongAf[4] = 183;
    struct Case {
        const char* name;
        Bytes packet;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"empty PES header", startPacket(headerOnly), false},
        {"empty PES header with stuffing", startPacket(pesHeader(3 + 20, 20)), false},
        {"PES announcing data", startPacket(pes(0xBD, 90000, {1, 2, 3})), true},
        {"continuation", packet(kPid, 1, false, Bytes(184, 0x11)), true},
        {"adaptation field only", afOnly, false},
        {"adaptation field of 175", longAf, true},
        {"adaptation field over 182", tooLongAf, false},
        {"unit start without PES prefix", startPacket(Bytes{0x00, 0x02, 0xB0, 0x0D, 0, 0, 0, 0, 0}), true},
        {"unbounded PES with data after the header", startPacket(cat({pesHeader(0, 5), Bytes{1}})), true},
        {"unbounded PES header filling the packet", startPacket(pesHeader(0, 5)), false},
        {"another PID", packet(0x322, 0, false, Bytes(184, 0x11)), false},
    };
    for (const Case& c : cases) {
        ts::PidTap tap(kPid);
        EXPECT_EQ(tap.feed(c.packet), c.counts) << c.name;
    }
}

TEST(PidTap, AnswersForEachChunkAcrossSplitsAndNoise) {
    Bytes empty = startPacket(pes(0xBD, 90000, {}));
    Bytes data = packet(kPid, 1, false, Bytes(184, 0x11));
    ts::PidTap tap(kPid);
    EXPECT_FALSE(tap.feed(cat({empty, empty})));
    // A packet split over two chunks answers with the second.
    EXPECT_FALSE(tap.feed(Bytes(data.begin(), data.begin() + 100)));
    EXPECT_TRUE(tap.feed(Bytes(data.begin() + 100, data.end())));
    EXPECT_FALSE(tap.feed(empty));
    // Noise before the packet: no lock is needed, the sync byte is enough.
    EXPECT_TRUE(tap.feed(cat({Bytes{0x00, 0x13, 0x99}, data})));
    // Byte by byte: only the chunk that completes the packet answers true.
    int trues = 0;
    for (uint8_t b : cat({empty, data, empty})) trues += tap.feed(Bytes{b}) ? 1 : 0;
    EXPECT_EQ(trues, 1);
    // A split inside the carry: the packet start lies in the carried bytes.
    ts::PidTap other(kPid);
    Bytes two = cat({Bytes(5, 0x00), data});
    EXPECT_FALSE(other.feed(Bytes(two.begin(), two.begin() + 150)));
    EXPECT_FALSE(other.feed(Bytes(two.begin() + 150, two.begin() + 190)));
    EXPECT_TRUE(other.feed(Bytes(two.begin() + 190, two.end())));
}

}  // namespace
