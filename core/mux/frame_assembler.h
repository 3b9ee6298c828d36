// Cuts the byte stream of a connection into frames. Bytes are received
// straight into the space the assembler offers: its own buffer for small
// frames, and, for a frame of a quarter of the receive size or more, the
// frame's own payload (with a little of the buffer behind it, for the next
// header), so the bulk of the stream is never copied on its way into a
// frame. A frame's payload grows as its bytes arrive: a header that
// announces megabytes costs nothing until they are sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mux/frame.h"

namespace mux {

class FrameAssembler {
public:
    explicit FrameAssembler(size_t receiveSize = 262144);

    // Where the next received bytes go, in order: the second span, when not
    // empty, continues the first, so one scattered receive fills both.
    // Never both empty. May throw std::bad_alloc when a large frame's
    // payload has to grow.
    std::array<std::span<uint8_t>, 2> spaces();
    // The first of spaces() alone; never empty.
    std::span<uint8_t> space() { return spaces()[0]; }
    // Accounts for n bytes written into the last spaces() (or space()).
    void received(size_t n);

    enum class Next { Frame, NeedMore, OverLimit };
    // Takes the next complete frame. OverLimit when a header announces more
    // than kMaxFramePayload; nothing more can be read after that.
    Next next(Frame& out);

    // Offers the payload of a frame that has been executed, to receive a
    // later large frame into without allocating. Kept only up to the
    // buffer's size, one at a time.
    void recycle(std::vector<uint8_t>&& payload);
    bool hasSpare() const { return spare_.capacity() != 0; }

private:
    std::vector<uint8_t> buf_;
    size_t receive_;
    size_t begin_ = 0, end_ = 0;
    bool large_ = false;      // receiving into pending_.payload
    bool afterLarge_ = false; // the last frame was large: receive little into the buffer
    size_t largeGot_ = 0;     // payload bytes that have arrived
    size_t largeLength_ = 0;  // the announced length
    size_t offered_ = 0;      // size of the payload span last offered
    Frame pending_;
    std::vector<uint8_t> spare_;
    bool overLimit_ = false;
};

}  // namespace mux
