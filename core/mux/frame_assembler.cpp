#include "mux/frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace mux {

// Twice the receive size, so that a frame of a full receive's worth of
// payload (the usual client chunk) still assembles in the buffer.
FrameAssembler::FrameAssembler(size_t receiveSize) : buf_(2 * receiveSize), receive_(receiveSize) {}

std::span<uint8_t> FrameAssembler::space() {
    if (large_) {
        // Room for one more receive past what has arrived, kept for the
        // next call when fewer bytes came. The capacity grows geometrically
        // and never past the announced length.
        std::vector<uint8_t>& payload = pending_.payload;
        size_t need = largeGot_ + std::min(receive_, largeLength_ - largeGot_);
        if (need > payload.size()) {
            if (need > payload.capacity())
                payload.reserve(std::min(largeLength_, std::max(need, 2 * payload.capacity())));
            payload.resize(need);
        }
        return std::span<uint8_t>(payload).subspan(largeGot_, need - largeGot_);
    }
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (buf_.size() - end_ < buf_.size() / 4) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    return std::span<uint8_t>(buf_).subspan(end_, std::min(receive_, buf_.size() - end_));
}

void FrameAssembler::received(size_t n) {
    if (large_)
        largeGot_ += n;
    else
        end_ += n;
}

FrameAssembler::Next FrameAssembler::next(Frame& out) {
    if (overLimit_) return Next::OverLimit;
    if (large_) {
        if (largeGot_ < largeLength_) return Next::NeedMore;
        large_ = false;
        out = std::move(pending_);
        pending_ = Frame{};
        return Next::Frame;
    }
    if (end_ - begin_ < kFrameHeader) return Next::NeedMore;
    FrameHeader h = readHeader(&buf_[begin_]);
    if (h.length > kMaxFramePayload) {
        overLimit_ = true;
        return Next::OverLimit;
    }
    size_t have = end_ - begin_ - kFrameHeader;
    const uint8_t* payload = &buf_[begin_ + kFrameHeader];
    if (have >= h.length) {
        out.type = h.type;
        out.id = h.id;
        out.payload.assign(payload, payload + h.length);
        begin_ += kFrameHeader + h.length;
        return Next::Frame;
    }
    if (kFrameHeader + h.length > buf_.size()) {
        // Too large for the buffer: the rest is received into the payload.
        pending_.type = h.type;
        pending_.id = h.id;
        pending_.payload.assign(payload, payload + have);
        largeGot_ = have;
        largeLength_ = h.length;
        large_ = true;
        begin_ = end_ = 0;
    }
    return Next::NeedMore;
}

}  // namespace mux
