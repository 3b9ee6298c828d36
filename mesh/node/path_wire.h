// The messages that find and keep paths between nodes, beside WireGuard's:
//
// - endpoint probes on the node's WireGuard UDP socket to the discovery
//   service, whose reply, sealed with the server key, tells the node its
//   public endpoint as the outside sees it;
// - path messages between two nodes (ping, pong, call-me-maybe), sent
//   directly over UDP or through the relay, sealed from one node key to the
//   other, so neither a path nor the relay can read or forge them;
// - the relay's frames, carried inside the relay's coordination channel.
//
// Every UDP message starts with "KVMESH", a kind byte and the version 1:
// WireGuard's messages start with a type byte of 1 to 4 and three zero
// bytes, so the two never meet. Sealing is libsodium's crypto_box (X25519,
// XSalsa20-Poly1305) with a random 24-byte nonce.
//
// Bounds: readers take any bytes and return nothing for what does not
// parse or open; a call-me-maybe holds at most kMaxCandidates addresses, a
// relay frame's packet at most kMaxRelayPacket bytes. Nothing here keeps
// state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "addr.h"
#include "crypto.h"

namespace meshnode::pathwire {

using wg::Bytes;
using wg::Key;
using Txid = std::array<uint8_t, 12>;

constexpr size_t kMagicSize = 8;  // "KVMESH", kind, version
constexpr uint8_t kVersion = 1;
enum class Kind : uint8_t { Probe = 'P', ProbeReply = 'R', Path = 'D' };

// A probe is padded to this size so that the reply is never larger: the
// discovery service cannot be used to amplify a forged source's traffic.
constexpr size_t kProbeSize = 128;
constexpr size_t kMaxCandidates = 16;
constexpr size_t kMaxRelayPacket = 65535;

// The kind of a path-finding datagram; nothing for anything else (a
// WireGuard message, say).
std::optional<Kind> kindOf(Bytes datagram);

// ---- discovery --------------------------------------------------------------

struct Probe {
    Key nodeKey{};
    Txid txid{};
};
std::vector<uint8_t> writeProbe(const Probe& p);
std::optional<Probe> readProbe(Bytes datagram);

struct ProbeReply {
    Txid txid{};
    meshnet::AddrPort observed;
};
// Sealed from the server's private key to the node's public key. The sealing
// functions return nothing (empty) for a receiver key that is no usable
// Curve25519 point.
std::vector<uint8_t> sealProbeReply(const ProbeReply& r, const Key& nodePublic, const Key& serverPrivate);
std::optional<ProbeReply> openProbeReply(Bytes datagram, const Key& serverPublic, const Key& nodePrivate);

// ---- path messages between nodes ----------------------------------------------

enum class PathType : uint8_t { Ping = 1, Pong = 2, CallMeMaybe = 3 };

struct PathMessage {
    PathType type = PathType::Ping;
    Txid txid{};
    meshnet::AddrPort source;                 // pong: where the ping came from
    std::vector<meshnet::AddrPort> candidates;  // call-me-maybe: the sender's
};
std::vector<uint8_t> sealPath(const PathMessage& m, const Key& senderPublic, const Key& senderPrivate,
                              const Key& receiverPublic);
struct OpenedPath {
    Key sender{};
    PathMessage message;
};
std::optional<OpenedPath> openPath(Bytes datagram, const Key& receiverPrivate);

// ---- relay frames ---------------------------------------------------------------

enum class RelayType : uint8_t {
    Send = 1,         // node -> relay: key = destination node
    Recv = 2,         // relay -> node: key = source node
    UdpIn = 3,        // relay -> node: addr = the device that sent to the node's relay UDP port
    UdpOut = 4,       // node -> relay: addr = where the relay UDP port sends it
    PeerPresent = 5,  // relay -> node: key is connected to the relay
    PeerGone = 6,     // relay -> node: key no longer is
    Keepalive = 7,
};

struct RelayFrame {
    RelayType type = RelayType::Keepalive;
    Key key{};                  // Send, Recv, PeerPresent, PeerGone
    meshnet::AddrPort addr;     // UdpIn, UdpOut
    std::span<const uint8_t> packet;  // Send, Recv, UdpIn, UdpOut: a view into the read bytes
};
// Empty when the packet is longer than kMaxRelayPacket.
std::vector<uint8_t> writeRelayFrame(const RelayFrame& f);
std::optional<RelayFrame> readRelayFrame(Bytes frame);

}  // namespace meshnode::pathwire
