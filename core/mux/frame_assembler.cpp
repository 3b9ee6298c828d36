#include "mux/frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace mux {

// Twice the receive size, so that a frame of a full receive's worth of
// payload (the usual client chunk) still assembles in the buffer.
FrameAssembler::FrameAssembler(size_t receiveSize) : buf_(2 * receiveSize), receive_(receiveSize) {}

namespace {

// Behind a large frame's payload a receive takes this much more into the
// buffer: enough for the next header and a small frame or two, little
// enough that the next large frame's payload is hardly copied.
size_t tailSize(size_t receive) { return std::max(receive / 64, kFrameHeader); }

}  // namespace

std::array<std::span<uint8_t>, 2> FrameAssembler::spaces() {
    if (large_) {
        std::vector<uint8_t>& payload = pending_.payload;
        size_t need = largeLength_;
        if (payload.size() < largeLength_) {
            // Room for one more receive past what has arrived, kept for the
            // next call when fewer bytes came. The capacity grows
            // geometrically and never past the announced length.
            need = largeGot_ + std::min(receive_, largeLength_ - largeGot_);
            if (need > payload.size()) {
                if (need > payload.capacity())
                    payload.reserve(std::min(largeLength_, std::max(need, 2 * payload.capacity())));
                payload.resize(need);
            }
        }
        std::span<uint8_t> rest = std::span<uint8_t>(payload).subspan(largeGot_, need - largeGot_);
        offered_ = rest.size();
        std::span<uint8_t> tail;
        if (need == largeLength_) tail = std::span<uint8_t>(buf_).subspan(end_, std::min(tailSize(receive_), buf_.size() - end_));
        return {rest, tail};
    }
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (buf_.size() - end_ < buf_.size() / 4) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    size_t size = std::min(afterLarge_ ? tailSize(receive_) : receive_, buf_.size() - end_);
    return {std::span<uint8_t>(buf_).subspan(end_, size), {}};
}

void FrameAssembler::received(size_t n) {
    if (large_) {
        size_t toPayload = std::min(n, offered_);
        largeGot_ += toPayload;
        offered_ -= toPayload;
        n -= toPayload;
    }
    end_ += n;
}

void FrameAssembler::recycle(std::vector<uint8_t>&& payload) {
    if (payload.capacity() > buf_.size() || payload.capacity() <= spare_.capacity()) return;
    spare_ = std::move(payload);
}

FrameAssembler::Next FrameAssembler::next(Frame& out) {
    if (overLimit_) return Next::OverLimit;
    if (large_) {
        if (largeGot_ < largeLength_) return Next::NeedMore;
        large_ = false;
        afterLarge_ = true;
        out = std::move(pending_);
        pending_ = Frame{};
        return Next::Frame;
    }
    if (end_ - begin_ < kFrameHeader) return Next::NeedMore;
    FrameHeader h = readHeader(buf_.data() + begin_);
    if (h.length > kMaxFramePayload) {
        overLimit_ = true;
        return Next::OverLimit;
    }
    bool large = h.length >= receive_ / 4;
    size_t have = end_ - begin_ - kFrameHeader;
    const uint8_t* payload = buf_.data() + begin_ + kFrameHeader;
    if (have >= h.length) {
        out.type = h.type;
        out.id = h.id;
        out.payload.assign(payload, payload + h.length);
        begin_ += kFrameHeader + h.length;
        afterLarge_ = large;
        return Next::Frame;
    }
    if (large || kFrameHeader + h.length > buf_.size()) {
        // The rest is received into the payload: into a spare one that is
        // large enough, else into one that grows as the bytes arrive.
        pending_.type = h.type;
        pending_.id = h.id;
        if (spare_.capacity() >= h.length) {
            pending_.payload = std::move(spare_);
            spare_ = {};
            pending_.payload.resize(h.length);
            std::memcpy(pending_.payload.data(), payload, have);
        } else {
            pending_.payload.assign(payload, payload + have);
        }
        largeGot_ = have;
        largeLength_ = h.length;
        large_ = true;
        begin_ = end_ = 0;
    }
    return Next::NeedMore;
}

}  // namespace mux
