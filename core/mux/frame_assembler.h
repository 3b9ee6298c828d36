// Cuts the byte stream of a connection into frames. Bytes are received
// straight into the space the assembler offers, at most receiveSize at a
// time: its own buffer, or, for a frame too large for that, the frame's own
// payload, so the stream is copied at most once on its way into a frame.
// A frame's payload grows as its bytes arrive: a header that announces
// megabytes costs nothing until they are sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mux/frame.h"

namespace mux {

class FrameAssembler {
public:
    explicit FrameAssembler(size_t receiveSize = 262144);

    // Where the next received bytes go; never empty. May throw
    // std::bad_alloc when a large frame's payload has to grow.
    std::span<uint8_t> space();
    // Accounts for n bytes written into the last space().
    void received(size_t n);

    enum class Next { Frame, NeedMore, OverLimit };
    // Takes the next complete frame. OverLimit when a header announces more
    // than kMaxFramePayload; nothing more can be read after that.
    Next next(Frame& out);

private:
    std::vector<uint8_t> buf_;
    size_t receive_;
    size_t begin_ = 0, end_ = 0;
    bool large_ = false;  // receiving into pending_.payload
    size_t largeGot_ = 0;     // payload bytes that have arrived
    size_t largeLength_ = 0;  // the announced length
    Frame pending_;
    bool overLimit_ = false;
};

}  // namespace mux
