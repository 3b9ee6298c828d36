// The frame codec that the sessions and the clients share, against bytes
// written out by hand: with one codec at both ends, only this table would
// notice a byte order gone wrong on both sides at once.
#include "mux/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FrameCodec, EncodingsAreTheWireBytes) {
    const Bytes one{0xAA};
    struct Case {
        const char* name;
        Bytes encoded, wire;
    } cases[] = {
        {"frame: type, id and length little-endian, then the payload",
         mux::encodeFrame(mux::kAddTap, 0x01020304, one), {5, 4, 3, 2, 1, 1, 0, 0, 0, 0xAA}},
        {"frame without payload", mux::encodeFrame(mux::kSync, 0xFFFFFFFF), {8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"header alone announces what follows",
         [] {
             auto h = mux::encodeHeader(mux::kData, 7, 0x1000001);
             return Bytes(h.begin(), h.end());
         }(),
         {2, 7, 0, 0, 0, 1, 0, 0, 1}},
        {"addSplit payload: the service id big-endian", mux::splitPayload(0x1234), {0x12, 0x34}},
        {"addTap payload: source little-endian, PID big-endian", mux::tapPayload(0x0A0B0C0D, 0x1FFF),
         {0x0D, 0x0C, 0x0B, 0x0A, 0x1F, 0xFF}},
        {"addClean payload: source, then the preferences", mux::cleanPayload(2, "{}"), {2, 0, 0, 0, '{', '}'}},
        {"a source alone", mux::sourcePayload(0), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.encoded, c.wire) << c.name;
}

TEST(FrameCodec, HeadersReadBackAsWritten) {
    const Bytes wire{63, 0x78, 0x56, 0x34, 0x12, 0x10, 0x00, 0x00, 0x01};
    mux::FrameHeader h = mux::readHeader(wire.data());
    EXPECT_EQ(h.type, mux::kError);
    EXPECT_EQ(h.id, 0x12345678u);
    EXPECT_EQ(h.length, 0x01000010u);
}

}  // namespace
