// The Noise_IKpsk2 handshake of WireGuard (Noise_IKpsk2_25519_ChaChaPoly_
// BLAKE2s), message by message, with no peers, tables or clocks: the device
// owns those. Every function wipes the secrets it no longer needs; a
// failure leaves the outputs unusable.
#pragma once

#include <functional>
#include <optional>

#include "crypto.h"
#include "messages.h"

namespace wg {

struct Identity {
    Key privateKey{};
    Key publicKey{};
};

// What the initiator keeps between its initiation and the response.
struct InitiatorState {
    Key chainingKey{}, hash{}, ephemeralPrivate{};
    void wipe();
};

// Transport keys of a completed handshake, from this side's view.
struct SessionKeys {
    Key send{}, receive{};
    void wipe();
};

// Fills an initiation to `peer` (macs left zero); false when a DH fails.
// `staticStatic` is DH(our private key, peer's public key).
bool createInitiation(Initiation& msg, InitiatorState& st, const Identity& self, const Key& peer,
                      const Key& staticStatic, uint32_t senderIndex, const Timestamp& timestamp);

// What the responder learns from an initiation.
struct ConsumedInitiation {
    Key peerPublic{};
    Key chainingKey{}, hash{}, remoteEphemeral{};
    Timestamp timestamp{};
    uint32_t remoteIndex = 0;
    void wipe();
};

// `staticStaticOf` gives DH(our private key, peer) for a known peer and
// nothing for a stranger, whose initiation is then refused.
std::optional<ConsumedInitiation> consumeInitiation(const Initiation& msg, const Identity& self,
                                                    const std::function<std::optional<Key>(const Key&)>& staticStaticOf);

// Fills the response (macs left zero) and the responder's transport keys;
// false when a DH fails.
bool createResponse(Response& msg, SessionKeys& keys, const ConsumedInitiation& in, const Key& presharedKey,
                    uint32_t senderIndex);

// The initiator's transport keys from the response; false when it does not
// authenticate.
bool consumeResponse(const Response& msg, SessionKeys& keys, const InitiatorState& st, const Identity& self,
                     const Key& presharedKey);

}  // namespace wg
