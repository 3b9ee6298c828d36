// Re-framing must give the same packets however the stream is cut, lock
// only on two sync bytes 188 apart, and count what it throws away.
#include <gtest/gtest.h>

#include <random>

#include "ts/framer.h"
#include "ts_fixture.h"

namespace {

using tstest::Bytes;

Bytes sampleStream() {
    tstest::Mux m;
    for (int i = 0; i < 12; ++i) m.media(uint16_t(0x100 + i % 3), uint8_t(i));
    return m.stream;
}

Bytes frameAll(ts::PacketFramer& f, const std::vector<Bytes>& chunks) {
    Bytes out;
    for (const Bytes& c : chunks) tsbuild::append(out, tstest::toBytes(f.frame(c)));
    return out;
}

TEST(PacketFramer, AnyChunkingGivesThePacketsOfOneWholeChunk) {
    Bytes stream = sampleStream();
    ts::PacketFramer whole;
    Bytes expected = tstest::toBytes(whole.frame(stream));
    ASSERT_EQ(expected, stream);  // a clean stream frames completely
    for (const auto& cuts : tstest::awkwardCuts(stream.size())) {
        ts::PacketFramer f;
        EXPECT_EQ(frameAll(f, tsbuild::cutAt(stream, cuts)), stream) << tstest::cutsName(cuts);
        EXPECT_EQ(f.skipped(), 0u);
        EXPECT_EQ(f.carried(), 0u);  // the last packet was accepted while in step
    }
}

TEST(PacketFramer, GarbagePrefixIsSkippedAndCounted) {
    // A sync byte inside the garbage whose successor 188 bytes on is not
    // one must not lock the framer.
    Bytes garbage(100, 0x00);
    garbage[30] = 0x47;
    Bytes stream = tsbuild::cat({garbage, sampleStream()});
    for (const auto& cuts : tstest::awkwardCuts(stream.size())) {
        ts::PacketFramer f;
        EXPECT_EQ(frameAll(f, tsbuild::cutAt(stream, cuts)), sampleStream()) << tstest::cutsName(cuts);
        EXPECT_EQ(f.skipped(), 100u) << tstest::cutsName(cuts);
    }
}

TEST(PacketFramer, OnePacketWaitsForItsConfirmation) {
    Bytes stream = sampleStream();
    ts::PacketFramer f;
    EXPECT_TRUE(f.frame(std::span(stream).first(188)).empty());
    EXPECT_FALSE(f.accepted());
    EXPECT_EQ(f.carried(), 188u);
    // The second packet confirms the first; once in step it is taken too.
    EXPECT_EQ(tstest::toBytes(f.frame(std::span(stream).subspan(188, 188))), Bytes(stream.begin(), stream.begin() + 376));
    EXPECT_TRUE(f.locked());
}

TEST(PacketFramer, LostStepUnlocksAndNeedsTwoSyncBytesAgain) {
    Bytes a = sampleStream();
    Bytes head(a.begin(), a.begin() + 2 * 188);
    Bytes tail(a.begin() + 2 * 188, a.end());
    Bytes junk{0x01, 0x47, 0x02, 0x03, 0x04};  // a stray sync byte among the junk
    Bytes stream = tsbuild::cat({head, junk, tail});

    ts::PacketFramer f;
    // Everything up to and including the first packet after the junk: that
    // packet cannot be confirmed yet, so it stays in the carry.
    size_t firstAfter = head.size() + junk.size() + 188;
    EXPECT_EQ(tstest::toBytes(f.frame(std::span(stream).first(firstAfter))), head);
    EXPECT_FALSE(f.locked());
    EXPECT_EQ(f.skipped(), junk.size());
    EXPECT_EQ(tstest::toBytes(f.frame(std::span(stream).subspan(firstAfter))), tail);
    EXPECT_TRUE(f.locked());

    // In one chunk the two runs come back as one contiguous range.
    ts::PacketFramer g;
    EXPECT_EQ(tstest::toBytes(g.frame(stream)), a);
    EXPECT_EQ(g.skipped(), junk.size());
}

TEST(PacketFramer, OtherSyncByteAndBoundedCarry) {
    Bytes stream = sampleStream();
    for (size_t i = 0; i < stream.size(); i += 188) stream[i] = 0xB8;
    ts::PacketFramer f(0xB8);
    EXPECT_EQ(tstest::toBytes(f.frame(stream)), stream);

    // Pure noise never grows the carry beyond one packet's worth.
    ts::PacketFramer g;
    Bytes noise(5000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 7 % 251 == 3 ? 0x47 : i);
    for (int round = 0; round < 10; ++round) {
        g.frame(noise);
        EXPECT_LE(g.carried(), 188u);
    }
}

// frameParts() gives the packets of frame() without joining a chunk to the
// bytes carried over: the same packets, skipped bytes, carry and step, on
// streams that stay in step, start with garbage, lose step or are noise,
// cut at random lengths (long ones, which take the two-part path, among
// them) and at awkward places.
TEST(PacketFramer, PartsGiveWhatTheJoinedChunkGives) {
    Bytes clean = sampleStream();
    for (int i = 0; i < 3; ++i) clean = tsbuild::cat({clean, clean});
    Bytes garbage(100, 0x00);
    garbage[30] = 0x47;
    Bytes lost = tsbuild::cat({Bytes(clean.begin(), clean.begin() + 1000), Bytes{0x01, 0x47, 0x02},
                               Bytes(clean.begin() + 1000, clean.end())});
    Bytes noise(20000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 7 % 251 == 3 ? 0x47 : i);
    struct Case {
        const char* name;
        Bytes stream;
    };
    std::vector<Case> cases = {{"clean", clean},
                               {"garbage first", tsbuild::cat({garbage, clean})},
                               {"lost step", lost},
                               {"noise then clean", tsbuild::cat({noise, clean})},
                               {"a stray sync byte, then none for long",
                                tsbuild::cat({Bytes{0x47}, Bytes(1000, 0x00), clean})}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        std::vector<std::vector<size_t>> cutSets = tstest::awkwardCuts(c.stream.size());
        // Short of a packet, then a long chunk that holds no sync byte past
        // its first packets' worth: the search for one goes on to its end.
        cutSets.push_back({187, 621});
        for (size_t maxLength : {400, 1000, 5000}) {
            std::vector<size_t> cuts;
            for (size_t at = 0;;) {
                at += 1 + random() % maxLength;
                if (at >= c.stream.size()) break;
                cuts.push_back(at);
            }
            cutSets.push_back(cuts);
        }
        for (const auto& cuts : cutSets) {
            ts::PacketFramer joined, parts;
            Bytes expected, got;
            for (const Bytes& chunk : tsbuild::cutAt(c.stream, cuts)) {
                tsbuild::append(expected, tstest::toBytes(joined.frame(chunk)));
                for (std::span<const uint8_t> part : parts.frameParts(chunk)) {
                    ASSERT_EQ(part.size() % 188, 0u);
                    tsbuild::append(got, tstest::toBytes(part));
                }
                ASSERT_EQ(parts.carried(), joined.carried()) << c.name << " " << tstest::cutsName(cuts);
                ASSERT_EQ(parts.locked(), joined.locked()) << c.name << " " << tstest::cutsName(cuts);
            }
            EXPECT_EQ(got, expected) << c.name << " " << tstest::cutsName(cuts);
            EXPECT_EQ(parts.skipped(), joined.skipped()) << c.name << " " << tstest::cutsName(cuts);
        }
    }
}

}  // namespace
