// Client end of a multiplex session connection: connect to the session's
// loopback port, send frames, read frames. Used by korvane-cli, the tests
// and the benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mux/frame.h"

namespace tools {

// A frame as the client reads it; the codec and the frame types are
// mux/frame.h's, which the sessions use too.
struct MuxFrame : mux::Frame {
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

class MuxClient {
public:
    MuxClient() = default;
    ~MuxClient();
    MuxClient(MuxClient&& other) noexcept;
    MuxClient& operator=(MuxClient&& other) noexcept;
    MuxClient(const MuxClient&) = delete;
    MuxClient& operator=(const MuxClient&) = delete;

    // Connects to 127.0.0.1:port; false on failure.
    bool connect(uint16_t port);
    int fd() const { return fd_; }

    // Sends one frame; false when the connection is gone.
    bool send(uint8_t type, uint32_t id, std::span<const uint8_t> payload = {});
    bool send(uint8_t type, uint32_t id, std::string_view payload);
    bool sendRaw(std::span<const uint8_t> bytes);

    // The next frame, or nullopt on end of stream, error or timeout
    // (negative timeout: wait as long as it takes), or as soon as the wake
    // descriptor (if set) becomes readable.
    std::optional<MuxFrame> read(int timeoutMs);
    void setWakeFd(int fd) { wakeFd_ = fd; }
    // True when the peer has closed its sending side (EOF) within timeoutMs.
    bool closedByPeer(int timeoutMs);

    void shutdownSend();
    // Ends the connection in both directions; a blocked send() fails.
    void shutdownBoth();
    void close();

private:
    bool fill(int timeoutMs);

    int fd_ = -1;
    int wakeFd_ = -1;
    std::vector<uint8_t> buf_;
    size_t begin_ = 0;
    bool eof_ = false;
};

}  // namespace tools
