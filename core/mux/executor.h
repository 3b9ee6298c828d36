// The consumers of one multiplex session and the execution of the frames
// that the client sends. Runs on the session's worker thread only; it knows
// nothing of sockets, so it can be driven directly by tests and fuzzers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mux/frame.h"

namespace ts {
class ProgramSplit;
class CleanStream;
class PidTap;
}  // namespace ts

namespace mux {

class FrameExecutor {
public:
    explicit FrameExecutor(uint8_t syncByte);
    ~FrameExecutor();
    FrameExecutor(const FrameExecutor&) = delete;
    FrameExecutor& operator=(const FrameExecutor&) = delete;

    // Executes one frame and appends every reply frame to out. Returns true
    // for a bye frame, after which the session ends.
    bool execute(const Frame& frame, std::vector<uint8_t>& out);

    size_t consumerCount() const { return consumers_.size(); }

private:
    struct Consumer;

    bool run(const Frame& frame, std::vector<uint8_t>& out);
    void feedData(std::span<const uint8_t> data, std::vector<uint8_t>& out);
    void feedConsumer(Consumer& c, std::span<const uint8_t> data, std::vector<uint8_t>& out);
    void add(const Frame& frame);
    void remove(uint32_t id);
    Consumer* find(uint32_t id);

    uint8_t syncByte_;
    std::vector<std::unique_ptr<Consumer>> consumers_;  // in creation order
};

}  // namespace mux
