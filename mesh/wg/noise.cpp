/*
 * Runs both sides of the handshake as a chain of key derivations. Two running values carry it: a
 * chaining key that absorbs each DH result, and a hash that absorbs the public transcript and
 * authenticates every sealed field. The calls go createInitiation, consumeInitiation,
 * createResponse, consumeResponse, and each consuming function must repeat the mixing steps of its
 * counterpart in the same order, or the next aeadOpen fails. The state between messages travels in
 * InitiatorState on one side and ConsumedInitiation on the other.
 */
#include "noise.h"

#include <string_view>

namespace wg {

namespace {

// The view excludes the literal's terminating zero, which must not enter the hash.
Bytes text(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Initial {
    Key chainingKey, hash;
};

// The chaining key and hash every handshake starts from.
const Initial& initial() {
    // Computed on the first call only; C++ makes this initialisation thread safe.
    static const Initial v = [] {
        Initial i;
        i.chainingKey = hash({text("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")});
        i.hash = hash({bytesOf(i.chainingKey), text("WireGuard v1 zx2c4 Jason@zx2c4.com")});
        return i;
    }();
    return v;
}

template <size_t N>
Bytes view(const std::array<uint8_t, N>& a) {
    return {a.data(), N};
}

// The old hash goes in first, so the result depends on everything mixed before and on its order.
void mixHash(Key& h, Bytes data) { h = hash({bytesOf(h), data}); }

void mixKey(Key& ck, Bytes input) {
    Key out[1];
    kdf(out, ck, input);
    ck = out[0];
    wipe(out, sizeof out);
}

// ck, k = KDF2(ck, input)
void mixKey2(Key& ck, Key& k, Bytes input) {
    Key out[2];
    kdf(out, ck, input);
    ck = out[0];
    k = out[1];
    wipe(out, sizeof out);
}

// Wipes a key when it goes out of scope, whatever path leaves.
struct Scratch {
    Key k{};
    ~Scratch() { wipe(k.data(), k.size()); }
};

}  // namespace

void InitiatorState::wipe() {
    // The wg:: is needed because the member hides the free function. Wiping raw bytes suits these
    // structs only while they hold plain arrays and integers; a member that owns memory would
    // break it.
    wg::wipe(this, sizeof *this);
}
void SessionKeys::wipe() { wg::wipe(this, sizeof *this); }
void ConsumedInitiation::wipe() { wg::wipe(this, sizeof *this); }

bool createInitiation(Initiation& msg, InitiatorState& st, const Identity& self, const Key& peer,
                      const Key& staticStatic, uint32_t senderIndex, const Timestamp& timestamp) {
    st.chainingKey = initial().chainingKey;
    // Binds the message to one responder: a device with another public key arrives at another hash
    // and cannot open the sealed fields.
    st.hash = hash({bytesOf(initial().hash), bytesOf(peer)});
    st.ephemeralPrivate = generatePrivateKey();
    msg.sender = senderIndex;
    msg.ephemeral = publicKeyOf(st.ephemeralPrivate);
    mixKey(st.chainingKey, bytesOf(msg.ephemeral));
    mixHash(st.hash, bytesOf(msg.ephemeral));

    Scratch shared, key;
    if (!dh(shared.k, st.ephemeralPrivate, peer)) return false;
    mixKey2(st.chainingKey, key.k, bytesOf(shared.k));
    // Nonce 0 is acceptable because each key.k seals a single field before mixKey2 replaces it.
    // The hash serves as associated data before the ciphertext is mixed in, so the next line must
    // stay after this one.
    aeadSeal(msg.encryptedStatic.data(), key.k, 0, bytesOf(self.publicKey), bytesOf(st.hash));
    mixHash(st.hash, view(msg.encryptedStatic));

    mixKey2(st.chainingKey, key.k, bytesOf(staticStatic));
    aeadSeal(msg.encryptedTimestamp.data(), key.k, 0, view(timestamp), bytesOf(st.hash));
    mixHash(st.hash, view(msg.encryptedTimestamp));
    msg.mac1 = {};
    msg.mac2 = {};
    return true;
}

std::optional<ConsumedInitiation> consumeInitiation(const Initiation& msg, const Identity& self,
                                                    const std::function<std::optional<Key>(const Key&)>& staticStaticOf) {
    ConsumedInitiation c;
    c.chainingKey = initial().chainingKey;
    // Uses our own public key where the initiator used `peer`; the two hashes agree only if the
    // message was meant for us.
    c.hash = hash({bytesOf(initial().hash), bytesOf(self.publicKey)});
    c.remoteEphemeral = msg.ephemeral;
    c.remoteIndex = msg.sender;
    mixKey(c.chainingKey, bytesOf(msg.ephemeral));
    mixHash(c.hash, bytesOf(msg.ephemeral));

    Scratch shared, key;
    if (!dh(shared.k, self.privateKey, msg.ephemeral)) return std::nullopt;
    mixKey2(c.chainingKey, key.k, bytesOf(shared.k));
    // Opening this reveals the claimed static key, but does not yet prove that the sender holds
    // its private half.
    if (!aeadOpen(c.peerPublic.data(), key.k, 0, view(msg.encryptedStatic), bytesOf(c.hash))) {
        c.wipe();
        return std::nullopt;
    }
    mixHash(c.hash, view(msg.encryptedStatic));

    // The peer can be looked up only now, since its public key was sealed until this point.
    std::optional<Key> ss = staticStaticOf(c.peerPublic);
    if (!ss) {
        c.wipe();
        return std::nullopt;
    }
    mixKey2(c.chainingKey, key.k, bytesOf(*ss));
    wipe(ss->data(), ss->size());
    // This is the proof of identity: the key depends on the static-static DH, which takes one of
    // the two static private keys to compute.
    if (!aeadOpen(c.timestamp.data(), key.k, 0, view(msg.encryptedTimestamp), bytesOf(c.hash))) {
        c.wipe();
        return std::nullopt;
    }
    mixHash(c.hash, view(msg.encryptedTimestamp));
    return c;
}

namespace {

// One KDF call yields the new chaining key, a value for the hash and the sealing key, so a
// differing preshared key makes the empty field fail to open.
void mixPresharedKey(Key& ck, Key& h, Key& k, const Key& psk) {
    Key out[3];
    kdf(out, ck, bytesOf(psk));
    ck = out[0];
    mixHash(h, bytesOf(out[1]));
    k = out[2];
    wipe(out, sizeof out);
}

// Both sides derive the same ordered pair: first[0] protects initiator to responder, first[1] the
// way back.
void transportKeys(Key first[2], const Key& ck) {
    Key out[2];
    kdf(out, ck, {});
    first[0] = out[0];
    first[1] = out[1];
    wipe(out, sizeof out);
}

}  // namespace

bool createResponse(Response& msg, SessionKeys& keys, const ConsumedInitiation& in, const Key& presharedKey,
                    uint32_t senderIndex) {
    // Work on copies, as `in` is const; they are wiped by hand at the single exit, which is why a
    // failed DH does not return early.
    Key ck = in.chainingKey, h = in.hash;
    Scratch ephemeralPrivate, shared, key;
    ephemeralPrivate.k = generatePrivateKey();
    msg.sender = senderIndex;
    msg.receiver = in.remoteIndex;
    msg.ephemeral = publicKeyOf(ephemeralPrivate.k);
    mixKey(ck, bytesOf(msg.ephemeral));
    mixHash(h, bytesOf(msg.ephemeral));
    bool ok = dh(shared.k, ephemeralPrivate.k, in.remoteEphemeral);
    if (ok) mixKey(ck, bytesOf(shared.k));
    ok = ok && dh(shared.k, ephemeralPrivate.k, in.peerPublic);
    if (ok) {
        mixKey(ck, bytesOf(shared.k));
        mixPresharedKey(ck, h, key.k, presharedKey);
        // Seals an empty text, so the field is only a 16-byte tag. It lets the initiator confirm
        // that both sides reached the same keys and hash.
        aeadSeal(msg.encryptedNothing.data(), key.k, 0, {}, bytesOf(h));
        Key t[2];
        transportKeys(t, ck);
        keys.receive = t[0];
        keys.send = t[1];
        wipe(t, sizeof t);
    }
    msg.mac1 = {};
    msg.mac2 = {};
    wipe(ck.data(), ck.size());
    wipe(h.data(), h.size());
    return ok;
}

bool consumeResponse(const Response& msg, SessionKeys& keys, const InitiatorState& st, const Identity& self,
                     const Key& presharedKey) {
    // Copies keep `st` unchanged, so a response that fails to authenticate does not spoil the
    // state for a later one.
    Key ck = st.chainingKey, h = st.hash;
    Scratch shared, key;
    mixKey(ck, bytesOf(msg.ephemeral));
    mixHash(h, bytesOf(msg.ephemeral));
    bool ok = dh(shared.k, st.ephemeralPrivate, msg.ephemeral);
    if (ok) mixKey(ck, bytesOf(shared.k));
    // Matches the responder's DH of its ephemeral private key with our static public key; swapping
    // this with the DH above would change the chaining key.
    ok = ok && dh(shared.k, self.privateKey, msg.ephemeral);
    if (ok) {
        mixKey(ck, bytesOf(shared.k));
        mixPresharedKey(ck, h, key.k, presharedKey);
        // The plaintext is empty, but a C++ array needs at least one element.
        uint8_t nothing[1];
        ok = aeadOpen(nothing, key.k, 0, view(msg.encryptedNothing), bytesOf(h));
    }
    if (ok) {
        Key t[2];
        transportKeys(t, ck);
        // Mirrors createResponse, where t[0] is the receiving key. The keys are written only after
        // the tag has verified.
        keys.send = t[0];
        keys.receive = t[1];
        wipe(t, sizeof t);
    }
    wipe(ck.data(), ck.size());
    wipe(h.data(), h.size());
    return ok;
}

}  // namespace wg
