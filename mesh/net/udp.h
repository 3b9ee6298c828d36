// The one UDP socket of a node's data plane: IPv4, bound to every local
// address, with large buffers where the system allows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "addr.h"

namespace meshnet {

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds 0.0.0.0:port (0: any free port); the error text or empty. A
    // failed open leaves the socket closed and may be tried again;
    // openErrno() tells why it failed (EADDRINUSE: the port is taken).
    std::string open(uint16_t port);
    int openErrno() const { return openErrno_; }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    // Blocks while the send buffer is full; false on an error.
    bool sendTo(const AddrPort& to, std::span<const uint8_t> datagram);
    // One datagram if one is waiting: its length, or -1 when none is. A
    // buffer of 65536 bytes holds any datagram.
    long receive(uint8_t* buf, size_t len, AddrPort& from);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    int openErrno_ = 0;
};

}  // namespace meshnet
