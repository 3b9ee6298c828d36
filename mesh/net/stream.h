// A connected byte stream, whatever carries it: an operating-system socket
// for the target and the stand-in mesh node, a mesh data plane's own streams
// for a real node. The forwarding code sees nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace meshnet {

class Stream {
public:
    virtual ~Stream() = default;

    // Blocks for at least one byte: the count, 0 at the end of the stream,
    // -1 on an error (errno-style text in lastError()).
    virtual long read(uint8_t* buf, size_t len) = 0;
    // Everything or false.
    virtual bool writeAll(const uint8_t* data, size_t len) = 0;
    // Ends our sending direction; reading goes on.
    virtual void closeWrite() = 0;
    // Ends both directions at once; a read blocked in another thread
    // returns. Safe to call more than once; the resources themselves are
    // released by the destructor, once no thread uses the stream any more.
    virtual void close() = 0;

    // "address:port" of each end ("[v6]:port" for IPv6).
    virtual std::string remoteAddress() const = 0;
    virtual std::string localAddress() const = 0;
};

}  // namespace meshnet
