#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "mux/frame_assembler.h"
#include "mux_client.h"

namespace {

struct Cut {
    std::vector<mux::Frame> frames;
    bool overLimit = false;
};

// How the bytes reach the assembler: into the first space only, or one
// receive scattered over both spaces, as a session receives; optionally
// handing every payload back for reuse once taken, as a session's worker
// does.
struct Mode {
    bool scattered = false;
    bool recycle = false;
};

// Feeds `bytes` in pieces of `piece` through an assembler with a small buffer.
Cut assemble(const std::vector<uint8_t>& bytes, size_t piece, size_t bufferSize, Mode mode = {}) {
    mux::FrameAssembler a(bufferSize);
    Cut cut;
    size_t pos = 0;
    mux::Frame f;
    while (pos < bytes.size()) {
        auto spaces = a.spaces();
        if (!mode.scattered) spaces[1] = {};
        size_t n = 0;
        for (std::span<uint8_t> space : spaces) {
            size_t k = std::min({piece - n, space.size(), bytes.size() - pos});
            if (k) std::memcpy(space.data(), bytes.data() + pos, k);
            pos += k;
            n += k;
            if (k < space.size()) break;
        }
        a.received(n);
        for (;;) {
            auto next = a.next(f);
            if (next == mux::FrameAssembler::Next::OverLimit) {
                cut.overLimit = true;
                return cut;
            }
            if (next == mux::FrameAssembler::Next::NeedMore) break;
            cut.frames.push_back(f);
            if (mode.recycle) a.recycle(std::move(f.payload));
            f = mux::Frame{};
        }
    }
    return cut;
}

TEST(FrameAssembler, AnyPiecesAndBufferSizesGiveTheSameFrames) {
    std::vector<uint8_t> stream;
    std::vector<size_t> sizes = {0, 1, 8, 9, 100, 1000, 5000, 300, 5000, 4999, 7};
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<uint8_t> payload(sizes[i]);
        for (size_t k = 0; k < payload.size(); ++k) payload[k] = uint8_t(k * 31 + i);
        auto f = mux::encodeFrame(uint8_t(i + 2), uint32_t(0x01020304 * i), payload);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (Mode mode : {Mode{false, false}, Mode{true, false}, Mode{true, true}})
        for (size_t buffer : {64, 1024, 262144})
            for (size_t piece : {1, 7, 9, 64, 4096, 1 << 20}) {
                Cut cut = assemble(stream, piece, buffer, mode);
                ASSERT_EQ(cut.frames.size(), sizes.size())
                    << buffer << "/" << piece << "/" << mode.scattered << mode.recycle;
                for (size_t i = 0; i < sizes.size(); ++i) {
                    EXPECT_EQ(cut.frames[i].type, i + 2);
                    EXPECT_EQ(cut.frames[i].id, uint32_t(0x01020304 * i));
                    ASSERT_EQ(cut.frames[i].payload.size(), sizes[i]);
                    for (size_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(cut.frames[i].payload[k], uint8_t(k * 31 + i));
                }
            }
}

// A stream of large frames, each handed back once taken, keeps arriving in
// the same payload rather than one allocated (and zeroed) per frame; one
// larger than what was handed back still gets a payload of its own.
TEST(FrameAssembler, HandedBackPayloadsReceiveTheNextLargeFrames) {
    std::vector<uint8_t> stream;
    std::vector<size_t> sizes = {20000, 20000, 19000, 20000, 30000, 20000};
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto f = mux::encodeFrame(mux::kData, uint32_t(i), std::vector<uint8_t>(sizes[i], uint8_t(i)));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    mux::FrameAssembler a(16384);
    size_t pos = 0;
    mux::Frame f;
    std::vector<const uint8_t*> storage;
    while (pos < stream.size()) {
        auto spaces = a.spaces();
        size_t n = 0;
        for (std::span<uint8_t> space : spaces) {
            size_t k = std::min(space.size(), stream.size() - pos);
            if (k) std::memcpy(space.data(), stream.data() + pos, k);
            pos += k;
            n += k;
        }
        a.received(n);
        while (a.next(f) == mux::FrameAssembler::Next::Frame) {
            ASSERT_EQ(f.payload, std::vector<uint8_t>(sizes[storage.size()], uint8_t(storage.size())));
            storage.push_back(f.payload.data());
            a.recycle(std::move(f.payload));
            f = mux::Frame{};
        }
    }
    ASSERT_EQ(storage.size(), sizes.size());
    for (size_t i : {1, 2, 3}) EXPECT_EQ(storage[i], storage[0]) << i;
    EXPECT_NE(storage[4], storage[0]);
}

TEST(FrameAssembler, LengthOverTheLimitStopsAtTheHeader) {
    auto ok = mux::encodeFrame(mux::kSync, 1);
    auto bad = mux::encodeHeader(mux::kData, 0, mux::kMaxFramePayload + 1);
    ok.insert(ok.end(), bad.begin(), bad.end());
    Cut cut = assemble(ok, 3, 64);
    EXPECT_EQ(cut.frames.size(), 1u);
    EXPECT_TRUE(cut.overLimit);
}

}  // namespace
