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

// Feeds `bytes` in pieces of `piece` through an assembler with a small buffer.
Cut assemble(const std::vector<uint8_t>& bytes, size_t piece, size_t bufferSize) {
    mux::FrameAssembler a(bufferSize);
    Cut cut;
    size_t pos = 0;
    mux::Frame f;
    while (pos < bytes.size()) {
        auto space = a.space();
        size_t n = std::min({piece, space.size(), bytes.size() - pos});
        std::memcpy(space.data(), bytes.data() + pos, n);
        a.received(n);
        pos += n;
        for (;;) {
            auto next = a.next(f);
            if (next == mux::FrameAssembler::Next::OverLimit) {
                cut.overLimit = true;
                return cut;
            }
            if (next == mux::FrameAssembler::Next::NeedMore) break;
            cut.frames.push_back(std::move(f));
            f = mux::Frame{};
        }
    }
    return cut;
}

TEST(FrameAssembler, AnyPiecesAndBufferSizesGiveTheSameFrames) {
    std::vector<uint8_t> stream;
    std::vector<size_t> sizes = {0, 1, 8, 9, 100, 1000, 5000};
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<uint8_t> payload(sizes[i]);
        for (size_t k = 0; k < payload.size(); ++k) payload[k] = uint8_t(k * 31 + i);
        auto f = mux::encodeFrame(uint8_t(i + 2), uint32_t(0x01020304 * i), payload);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (size_t buffer : {64, 1024, 262144})
        for (size_t piece : {1, 7, 9, 64, 4096, 1 << 20}) {
            Cut cut = assemble(stream, piece, buffer);
            ASSERT_EQ(cut.frames.size(), sizes.size()) << buffer << "/" << piece;
            for (size_t i = 0; i < sizes.size(); ++i) {
                EXPECT_EQ(cut.frames[i].type, i + 2);
                EXPECT_EQ(cut.frames[i].id, uint32_t(0x01020304 * i));
                ASSERT_EQ(cut.frames[i].payload.size(), sizes[i]);
                for (size_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(cut.frames[i].payload[k], uint8_t(k * 31 + i));
            }
        }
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
