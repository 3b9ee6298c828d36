// The consumers of one multiplex session and the execution of the frames
// that the client sends. Runs on the session's worker thread only; it knows
// nothing of sockets, so it can be driven directly by tests and fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "mux/frame.h"

namespace ts {
class ProgramSplit;
class CleanStream;
class PidTap;
}  // namespace ts

namespace mux {

// Output of a frame beyond this many bytes is handed over at once rather
// than held until the frame is done: what one data frame produces would
// otherwise grow with the number of consumers it feeds.
inline constexpr size_t kBatchBytes = 1048575;
// A split or clean consumer keeps the output of one feed in a buffer of its
// own; fed a slice at a time, none holds more than a slice's worth however
// large the frame. Frames up to this size (whole packets, just over the
// usual 256 KiB) are fed whole; the slices of a larger frame that starts on
// a packet start on packets too, so no consumer copies them to stitch one.
inline constexpr size_t kFeedSlice = 1395 * 188;
// Most consumers one session may have at once; every consumer costs memory
// and time on every data frame.
inline constexpr size_t kMaxConsumers = 1024;

class FrameExecutor {
public:
    // Takes reply bytes (whole frames, in order) to be sent now.
    using Deliver = std::function<void(std::span<const uint8_t>)>;

    // deliver receives the output whenever it grows past kBatchBytes, and
    // the error frame of a frame that ran out of memory.
    FrameExecutor(uint8_t syncByte, Deliver deliver);
    ~FrameExecutor();
    FrameExecutor(const FrameExecutor&) = delete;
    FrameExecutor& operator=(const FrameExecutor&) = delete;

    // Executes one frame and appends its reply frames to out, handing out
    // over to deliver (and clearing it) whenever it grows past kBatchBytes.
    // Returns true for a bye frame, after which the session ends. Never
    // throws: a failure, running out of memory included, becomes an error
    // frame.
    bool execute(const Frame& frame, std::vector<uint8_t>& out);

    size_t consumerCount() const { return consumers_.size(); }

private:
    struct Consumer;

    bool run(const Frame& frame, std::vector<uint8_t>& out);
    void emit(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::span<const uint8_t> payload = {});
    void emit(std::vector<uint8_t>& out, uint8_t type, uint32_t id, std::string_view text);
    void outOfMemory(std::vector<uint8_t>& out, const char* message) noexcept;
    void feedData(std::span<const uint8_t> data, std::vector<uint8_t>& out);
    void feedConsumer(Consumer& c, std::span<const uint8_t> data, std::vector<uint8_t>& out);
    void feedSlice(Consumer& c, std::span<const uint8_t> slice, std::vector<uint8_t>& out);
    void add(const Frame& frame);
    void remove(uint32_t id);
    Consumer* find(uint32_t id);

    uint8_t syncByte_;
    Deliver deliver_;
    std::vector<std::unique_ptr<Consumer>> consumers_;  // in creation order
};

}  // namespace mux
