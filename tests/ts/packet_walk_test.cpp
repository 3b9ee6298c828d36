// The unconfirmed packet walk of the PID tap and the subtitle and teletext
// sessions: any chunking of the same bytes gives the same packets.
#include <gtest/gtest.h>

#include <vector>

#include "ts/packet_walk.h"

namespace {

ts::Bytes packet(uint16_t pid) {
    ts::Bytes p(ts::kPacketSize, 0xFF);
    p[0] = ts::kSyncByte;
    p[1] = uint8_t(pid >> 8);
    p[2] = uint8_t(pid);
    p[3] = 0x10;
    return p;
}

TEST(PacketWalk, AnyChunkingGivesTheSamePackets) {
    struct Case {
        const char* name;
        ts::Bytes stream;
        std::vector<uint16_t> pids;
    };
    auto cat = [](std::initializer_list<ts::Bytes> parts) {
        ts::Bytes out;
        for (const ts::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const ts::Bytes cut = packet(0x104);
    const Case cases[] = {
        {"noise between packets", cat({ts::Bytes(5, 0), packet(0x100), ts::Bytes(3, 0x12), packet(0x101)}),
         {0x100, 0x101}},
        // No second sync byte is needed: a lone one with a packet's worth of
        // bytes after it counts (the framer would wait for confirmation).
        {"unconfirmed start", cat({packet(0x102), ts::Bytes(100, 0)}), {0x102}},
        {"a packet cut short at the end", cat({packet(0x103), ts::Bytes(cut.begin(), cut.begin() + 100)}), {0x103}},
    };
    for (const Case& c : cases) {
        for (size_t piece = 1; piece <= c.stream.size(); piece += piece < 200 ? 1 : 97) {
            ts::PacketWalk walk;
            std::vector<uint16_t> pids;
            for (size_t at = 0; at < c.stream.size(); at += piece) {
                size_t n = std::min(piece, c.stream.size() - at);
                walk.feed(std::span<const uint8_t>(c.stream.data() + at, n),
                          [&](ts::PacketRef p) { pids.push_back(ts::packetPid(p)); });
            }
            EXPECT_EQ(pids, c.pids) << c.name << ", pieces of " << piece;
            EXPECT_LT(walk.carried(), ts::kPacketSize) << c.name;
        }
    }
}

}  // namespace
