// The one UDP socket of a node's data plane: IPv4, bound to every local
// address, with large buffers where the system allows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

    // Up to slots.size() waiting datagrams, the k-th into the k-th slot
    // (kSlotSize bytes each; a longer datagram is dropped), in one system
    // call where the platform allows. How many were kept: 0 when none was
    // waiting (or all were dropped; poll says whether more wait).
    static constexpr size_t kSlotSize = 4096;
    struct Slot {
        uint8_t bytes[kSlotSize];
        size_t length = 0;
        AddrPort from;
    };
    size_t receiveMany(std::span<Slot> slots);

    // Datagrams gathered to go out together (one system call where the
    // platform allows).
    class Batch {
    public:
        void add(const AddrPort& to, std::span<const uint8_t> datagram);
        bool empty() const { return items_.empty(); }
        void clear();

    private:
        friend class UdpSocket;
        struct Item {
            AddrPort to;
            size_t offset, length;
        };
        std::vector<uint8_t> bytes_;
        std::vector<Item> items_;
    };
    // Sends and clears the batch; datagrams that fail are dropped, as UDP
    // may drop them anyway.
    void send(Batch& batch);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    int openErrno_ = 0;
};

}  // namespace meshnet
