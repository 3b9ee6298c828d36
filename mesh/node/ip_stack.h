// A userspace TCP/IP stack (lwIP) that terminates a mesh node's IP packets
// inside the process: no TUN device, no privileges. One Interface holds the
// node's mesh address (IPv4); packets from the mesh go in through input(),
// packets the stack sends leave through the output function. Listening,
// accepting and dialling give meshnet::Streams with real mesh addresses.
//
// lwIP is compiled with our options (mesh/lwip/lwipopts.h) and keeps one
// stack per process, under one lock of ours, its timers run by a thread of
// ours; each Interface is one network interface of it, and its connections
// are bound to it. Only the first Interface of a process answers packets
// for which no connection exists (resets, ICMP errors), since the stack
// routes those by its default interface.
//
// Bounds: a SYN is refused while the stack holds kMaxConnections
// connections; a listener has at most 255 half-open ones; at most
// kMaxPendingAccepts connections wait for accept(); connections in
// TIME_WAIT beyond kMaxTimeWait are dropped oldest first. Per connection,
// received bytes wait for the reader only up to the TCP window (4 MiB),
// out-of-order ones take at most 4 MiB in 4096 buffers, and at most 4 MiB
// wait to be sent.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "addr.h"
#include "node.h"
#include "stream.h"

namespace meshnode::ipstack {

constexpr size_t kMaxConnections = 4096;
constexpr size_t kMaxPendingAccepts = 512;
constexpr size_t kMaxTimeWait = 1024;

class Interface {
public:
    // Called with the stack's lock held: it must not call back into the
    // stack (queueing or sending the packet elsewhere is fine).
    using Output = std::function<void(std::span<const uint8_t> packet)>;

    // An interface with `address` and the given MTU; fails when the address
    // is not IPv4 or another interface of this process has it.
    static Result<std::shared_ptr<Interface>> create(const meshnet::Ip& address, size_t mtu, Output output);
    virtual ~Interface() = default;

    // A packet from the mesh; dropped unless it is for this interface's
    // address. What the stack answers may wait for flush(): call it after
    // each batch of packets.
    virtual void input(std::span<const uint8_t> packet) = 0;
    // Sends the acknowledgements and wakes the readers and writers that the
    // packets given since the last flush() held back.
    virtual void flush() = 0;
    virtual Result<std::unique_ptr<Listener>> listen(uint16_t port) = 0;
    virtual Result<std::unique_ptr<meshnet::Stream>> dial(const meshnet::AddrPort& to, Clock::time_point deadline) = 0;
    // Takes the interface out of the stack: its connections fail, its
    // listeners stop, the output function is not called again.
    virtual void close() = 0;
};

}  // namespace meshnode::ipstack
