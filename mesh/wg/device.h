// A WireGuard device without sockets or threads of its own: datagrams come
// in through receive(), IP packets to send through send(), timers run in
// tick(); what goes out leaves through the two callbacks. Time is passed in
// by the caller, so tests drive every timer with a simulated clock.
//
// Thread safety: every member may be called from any thread. The callbacks
// are never called with the device's lock held, so they may call back into
// the device (an IP stack answering a delivered packet at once, say).
//
// Bounds (hostile input cannot grow memory): peers come only from
// setPeers (at most Limits::maxPeers); each peer holds at most one
// initiation, three sessions and Limits::queuedPacketsPerPeer packets
// waiting for a session; the rate limiter's table holds at most
// Limits::rateLimiterEntries addresses. Nothing else is kept per datagram.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "addr.h"
#include "constants.h"
#include "crypto.h"
#include "ip_packet.h"

namespace wg {

struct PeerConfig {
    Key publicKey{};
    Key presharedKey{};  // all zeros: none
    std::vector<Prefix> allowedIps;
    std::optional<meshnet::AddrPort> endpoint;
    Duration persistentKeepalive{0};  // 0: off
};

struct PeerStats {
    Key publicKey{};
    std::optional<meshnet::AddrPort> endpoint;
    int64_t rxBytes = 0, txBytes = 0;  // datagram bytes to and from the peer
    std::optional<WallTime> lastHandshake;
    bool sessionValid = false;  // a session young enough to send on
};

// Totals since the device started (tests, fuzzing and the node's log).
struct DeviceCounters {
    uint64_t handshakesInitiated = 0;  // initiations sent, retries included
    uint64_t handshakesCompleted = 0;  // sessions derived, either role
    uint64_t cookieRepliesSent = 0;
    uint64_t cookiesTaken = 0;
    uint64_t rateLimited = 0;      // handshake messages refused under load
    uint64_t invalidMessages = 0;  // wrong length or type, bad mac1, failed decryption, unknown index
    uint64_t unknownKeyInitiations = 0;  // of those, initiations whose sender's key no peer has
    uint64_t replays = 0;          // transport counters seen before, initiation timestamps not newer
    uint64_t disallowedSource = 0; // inner packets from outside the peer's allowed IPs
    uint64_t packetsQueued = 0, packetsDroppedFromQueue = 0;
};

struct Limits {
    size_t maxPeers = 4096;
    size_t queuedPacketsPerPeer = 128;
    // Handshake messages (with a good mac1) within one second beyond which
    // the device is under load for the next second and demands mac2.
    unsigned underLoadHandshakes = 128;
    size_t rateLimiterEntries = 4096;
    size_t mtu = 1420;  // inner packets are padded to 16 bytes, not beyond this
};

class Device {
public:
    using SendUdp = std::function<void(const meshnet::AddrPort& to, Bytes datagram)>;
    // A decrypted IP packet whose source is an allowed IP of the peer that
    // sent it.
    using Deliver = std::function<void(Bytes packet)>;
    using WallClock = std::function<WallTime()>;

    Device(const Key& privateKey, SendUdp sendUdp, Deliver deliver, Limits limits = {}, WallClock wall = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Key& publicKey() const;

    // Replaces the peer set: known peers keep their sessions, peers not
    // named are removed with their sessions. An endpoint given here replaces
    // the one a peer roamed to only when it differs from the last given.
    void setPeers(const std::vector<PeerConfig>& peers, Time now);

    void receive(Bytes datagram, const meshnet::AddrPort& from, Time now);
    // Sends an IP packet to the peer whose allowed IPs hold its destination
    // (queued while a handshake runs); false when no peer does.
    bool send(Bytes packet, Time now);
    // Runs the timers due at `now`; returns when they next want to run.
    Time tick(Time now);

    std::vector<PeerStats> stats(Time now) const;
    DeviceCounters counters() const;
    // Receiver indices in use: at most four per peer.
    size_t indexCount() const;
    size_t rateLimiterSize() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wg
