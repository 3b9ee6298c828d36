/*
 * Carries out both sides of the handshake and the sealed message stream after it. Each role feeds
 * the same keys, ciphertexts and Diffie-Hellman results, in the same order, into its
 * SymmetricState, so any difference makes a later decryption fail. Splitting that state at the end
 * gives each side a Transport with matching keys. Framing stands apart: the frame functions put a
 * length before a body, and MessageReader cuts the received stream back into bodies.
 */
#include "control_channel.h"

#include <cstring>
#include <utility>

#include "ts/byte_reader.h"

namespace meshnode::channel {

namespace {

// Wipes a key when it goes out of scope, whatever path leaves.
struct Scratch {
    Key k{};
    ~Scratch() { wg::wipe(k.data(), k.size()); }
};

}  // namespace

const char* failureText(Failure failure, bool responder) {
    switch (failure) {
    case Failure::None:
        return "no failure";
    case Failure::Length:
        return "a handshake message of the wrong length";
    case Failure::Es:
    case Failure::Ss:
    case Failure::Ee:
    case Failure::Se:
        return "a low-order key (a Diffie-Hellman result of zero)";
    case Failure::S:
        return "the node's key does not open: it pins another server key";
    case Failure::Payload:
        return responder ? "the initiation does not authenticate: the node does not hold the key it names, or the "
                           "message was changed"
                         : "the response does not authenticate: the server does not hold the pinned key or does not "
                           "know the node's, or the message was changed";
    }
    return "unknown failure";
}

// Combines every byte without an early exit, so the time taken does not tell where the first
// nonzero byte is.
bool isZero(const Key& k) {
    uint8_t acc = 0;
    for (uint8_t b : k) acc |= b;
    return acc == 0;
}

KeyPair KeyPair::of(const Key& privateKey) {
    KeyPair k;
    k.privateKey = privateKey;
    k.publicKey = wg::publicKeyOf(privateKey);
    return k;
}

KeyPair::~KeyPair() { wg::wipe(privateKey.data(), privateKey.size()); }

// ---- Transport -----------------------------------------------------------------

Transport::Transport(const Key& send, const Key& receive, const Key& handshakeHash)
    : sendKey_(send), receiveKey_(receive), hash_(handshakeHash) {}

Transport::~Transport() {
    wg::wipe(sendKey_.data(), sendKey_.size());
    wg::wipe(receiveKey_.data(), receiveKey_.size());
}

Transport::Transport(Transport&& other) noexcept { *this = std::move(other); }

Transport& Transport::operator=(Transport&& other) noexcept {
    if (this == &other) return *this;
    sendKey_ = other.sendKey_;
    receiveKey_ = other.receiveKey_;
    hash_ = other.hash_;
    // The counters move with the keys: starting again from 0 under the same key would repeat
    // nonces.
    sendCounter_ = other.sendCounter_;
    receiveCounter_ = other.receiveCounter_;
    broken_ = other.broken_;
    wg::wipe(other.sendKey_.data(), other.sendKey_.size());
    wg::wipe(other.receiveKey_.data(), other.receiveKey_.size());
    // Makes a later open() on the emptied source fail at once.
    other.broken_ = true;
    return *this;
}

bool Transport::seal(Bytes plain, std::vector<uint8_t>& out) {
    // 2^64 - 1 is no nonce (Noise reserves it).
    if (plain.size() > kMaxPlaintext || sendCounter_ == UINT64_MAX) return false;
    size_t at = out.size();
    out.resize(at + plain.size() + wg::kTagSize);
    // Each message uses up one counter value as its nonce. A 100-byte text adds 116 bytes to
    // `out`, after whatever was there, such as a frame header.
    wg::aeadSeal(out.data() + at, sendKey_, sendCounter_++, plain, {});
    return true;
}

bool Transport::open(Bytes message, std::vector<uint8_t>& plain) {
    if (broken_ || message.size() < wg::kTagSize || receiveCounter_ == UINT64_MAX) {
        broken_ = true;
        return false;
    }
    plain.resize(message.size() - wg::kTagSize);
    // The message carries no counter, so the receiver's own count decides: message 5 sent again is
    // tried under 6 and does not open.
    if (!wg::aeadOpen(plain.data(), receiveKey_, receiveCounter_, message, {})) {
        broken_ = true;
        plain.clear();
        return false;
    }
    ++receiveCounter_;
    return true;
}

// ---- SymmetricState --------------------------------------------------------------

SymmetricState::SymmetricState(std::string_view protocolName, Bytes prologue) {
    // InitializeSymmetric: a name that fits is the hash itself, padded
    // with zeros; a longer one is hashed.
    if (protocolName.size() <= h_.size())
        std::memcpy(h_.data(), protocolName.data(), protocolName.size());
    else
        h_ = wg::hash({Initiator::asBytes(protocolName)});
    ck_ = h_;
    // The prologue enters the hash but not the chaining key, so ends with different prologues find
    // out when the first sealed field fails to open.
    mixHash(prologue);
}

SymmetricState::~SymmetricState() {
    wg::wipe(ck_.data(), ck_.size());
    wg::wipe(k_.data(), k_.size());
}

void SymmetricState::mixHash(Bytes data) { h_ = wg::hash({wg::bytesOf(h_), data}); }

// Derives the next chaining key and a cipher key from the old chaining key and the new shared
// secret, so each key depends on all the exchanges before it. A refused result leaves the state as
// it was.
bool SymmetricState::mixDh(const Key& privateKey, const Key& publicKey) {
    Scratch shared;
    if (!wg::dh(shared.k, privateKey, publicKey)) return false;
    Key out[2];
    wg::kdf(out, ck_, wg::bytesOf(shared.k));
    ck_ = out[0];
    k_ = out[1];
    wg::wipe(out, sizeof out);
    hasKey_ = true;
    // Nonces need to be unique only under one key, so a new key counts from 0 again.
    n_ = 0;
    return true;
}

void SymmetricState::encryptAndHash(Bytes plain, std::vector<uint8_t>& out) {
    size_t at = out.size();
    if (hasKey_) {
        out.resize(at + plain.size() + wg::kTagSize);
        // The hash so far is the additional data, which ties this field to everything exchanged
        // before it.
        wg::aeadSeal(out.data() + at, k_, n_++, plain, wg::bytesOf(h_));
    } else {
        out.insert(out.end(), plain.begin(), plain.end());
    }
    // Hashes just the bytes appended here, as sent; the other end has the same ones to hash.
    mixHash({out.data() + at, out.size() - at});
}

bool SymmetricState::decryptAndHash(Bytes cipher, std::vector<uint8_t>& plain) {
    if (!hasKey_) {
        plain.assign(cipher.begin(), cipher.end());
    } else {
        if (cipher.size() < wg::kTagSize) return false;
        plain.resize(cipher.size() - wg::kTagSize);
        if (!wg::aeadOpen(plain.data(), k_, n_, cipher, wg::bytesOf(h_))) {
            plain.clear();
            return false;
        }
        ++n_;
    }
    // Comes after opening, which needs the hash as it stood before this field, and is skipped when
    // opening fails.
    mixHash(cipher);
    return true;
}

Transport SymmetricState::split(bool initiator) {
    Key out[2];
    wg::kdf(out, ck_, {});
    // The first key serves initiator to responder and the second the way back, so one end's
    // sending key is the other's receiving key.
    Transport t(initiator ? out[0] : out[1], initiator ? out[1] : out[0], h_);
    wg::wipe(out, sizeof out);
    return t;
}

// ---- the initiator ---------------------------------------------------------------

Initiator::Initiator(const KeyPair& self, const Key& responderStatic, Bytes prologue, std::optional<Key> ephemeral,
                     std::string_view protocolName)
    : st_(protocolName, prologue), s_(self.privateKey), sPub_(self.publicKey), rs_(responderStatic),
      e_(ephemeral ? *ephemeral : wg::generatePrivateKey()) {
    // <- s: the pre-message, known to both ends.
    st_.mixHash(wg::bytesOf(rs_));
    // The argument was passed by value; this clears that copy, leaving the one in e_.
    if (ephemeral) wg::wipe(ephemeral->data(), ephemeral->size());
}

Initiator::~Initiator() {
    wg::wipe(s_.data(), s_.size());
    wg::wipe(e_.data(), e_.size());
}

std::vector<uint8_t> Initiator::initiation(Bytes payload) {
    std::vector<uint8_t> msg;
    if (sent_) return msg;
    // Set before the first step, so a failed attempt cannot be repeated with the same ephemeral
    // and a half-advanced state.
    sent_ = true;
    // e
    Key ePub = wg::publicKeyOf(e_);
    msg.insert(msg.end(), ePub.begin(), ePub.end());
    st_.mixHash(wg::bytesOf(ePub));
    // es
    if (!st_.mixDh(e_, rs_)) return {};
    // s
    st_.encryptAndHash(wg::bytesOf(sPub_), msg);
    // ss
    if (!st_.mixDh(s_, rs_)) return {};
    // The key now includes ss as well, so the payload opens only if both ends computed the same
    // result from their static keys.
    st_.encryptAndHash(payload, msg);
    return msg;
}

std::optional<Transport> Initiator::readResponse(Bytes message, Failure& failure, std::vector<uint8_t>* payload) {
    // `failure` is set to the step about to be tried, so each early return already reports the
    // right one. Length also covers a call made before initiation().
    failure = Failure::Length;
    if (!sent_ || message.size() < kResponseSize) return std::nullopt;
    ts::ByteReader r(message);
    // e
    Key re;
    std::memcpy(re.data(), r.bytes(kKeySize).data(), kKeySize);
    st_.mixHash(wg::bytesOf(re));
    // ee
    failure = Failure::Ee;
    if (!st_.mixDh(e_, re)) return std::nullopt;
    // se: the responder's ephemeral with our static key
    failure = Failure::Se;
    if (!st_.mixDh(s_, re)) return std::nullopt;
    // This was the ephemeral's last use; once it is gone, static keys that leak later cannot
    // rebuild this session.
    wg::wipe(e_.data(), e_.size());
    std::vector<uint8_t> plain;
    failure = Failure::Payload;
    if (!st_.decryptAndHash(r.bytes(r.remaining()), plain)) return std::nullopt;
    if (payload) *payload = std::move(plain);
    failure = Failure::None;
    return st_.split(true);
}

// ---- the responder ---------------------------------------------------------------

Responder::Responder(const KeyPair& self, Bytes prologue, std::optional<Key> ephemeral,
                     std::string_view protocolName)
    : st_(protocolName, prologue), s_(self.privateKey), e_(ephemeral ? *ephemeral : wg::generatePrivateKey()) {
    // <- s
    st_.mixHash(wg::bytesOf(self.publicKey));
    if (ephemeral) wg::wipe(ephemeral->data(), ephemeral->size());
}

Responder::~Responder() {
    wg::wipe(s_.data(), s_.size());
    wg::wipe(e_.data(), e_.size());
}

Failure Responder::readInitiation(Bytes message, std::vector<uint8_t>* payload) {
    // The least is 32 + 48 + 16 = 96 bytes; a longer message carries a payload. A second call is
    // also reported as Length.
    if (read_ || message.size() < kInitiationSize) return Failure::Length;
    read_ = true;
    ts::ByteReader r(message);
    // e
    std::memcpy(re_.data(), r.bytes(kKeySize).data(), kKeySize);
    st_.mixHash(wg::bytesOf(re_));
    // es: our static key with the initiator's ephemeral
    if (!st_.mixDh(s_, re_)) return Failure::Es;
    // s
    std::vector<uint8_t> plain;
    // These 48 bytes are the initiator's static key and its tag. If the initiator pinned another
    // server key, es differs and they do not open.
    if (!st_.decryptAndHash(r.bytes(kKeySize + wg::kTagSize), plain)) return Failure::S;
    // Stored before the payload has authenticated, so it counts only once this method returns
    // Failure::None.
    std::memcpy(rs_.data(), plain.data(), kKeySize);
    // ss
    if (!st_.mixDh(s_, rs_)) return Failure::Ss;
    if (!st_.decryptAndHash(r.bytes(r.remaining()), plain)) return Failure::Payload;
    if (payload) *payload = std::move(plain);
    return Failure::None;
}

std::optional<Transport> Responder::respond(std::vector<uint8_t>& message, Bytes payload) {
    message.clear();
    // read_ is set before the initiation is checked, so the caller must also have seen
    // Failure::None.
    if (!read_) return std::nullopt;
    // e
    Key ePub = wg::publicKeyOf(e_);
    // `message` is filled from here on, even if a later step fails; only a returned transport
    // means it can be sent.
    message.insert(message.end(), ePub.begin(), ePub.end());
    st_.mixHash(wg::bytesOf(ePub));
    // ee
    if (!st_.mixDh(e_, re_)) return std::nullopt;
    // se: our ephemeral with the initiator's static key
    if (!st_.mixDh(e_, rs_)) return std::nullopt;
    wg::wipe(e_.data(), e_.size());
    st_.encryptAndHash(payload, message);
    return st_.split(false);
}

// ---- framing ---------------------------------------------------------------------

namespace {

// Most significant byte first: a length of 300 becomes 0, 0, 1, 44.
void putHeader(uint8_t* at, size_t length) {
    uint32_t n = uint32_t(length);
    at[0] = uint8_t(n >> 24), at[1] = uint8_t(n >> 16), at[2] = uint8_t(n >> 8), at[3] = uint8_t(n);
}

}  // namespace

void appendFrame(Bytes body, std::vector<uint8_t>& out) {
    size_t at = out.size();
    out.resize(at + kHeaderSize);
    putHeader(out.data() + at, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

bool sealFrame(Transport& t, Bytes plain, std::vector<uint8_t>& out) {
    size_t at = out.size();
    // Leaves room for the header, which is written last because sealing decides the length. For a
    // 100-byte text it says 116, not counting its own four bytes.
    out.resize(at + kHeaderSize);
    if (!t.seal(plain, out)) {
        out.resize(at);
        return false;
    }
    putHeader(out.data() + at, out.size() - at - kHeaderSize);
    return true;
}

void MessageReader::feed(Bytes data) {
    if (refused_) return;
    // Drop what was read before growing; the unread rest moves to the front.
    if (start_ > 0 && (start_ == buf_.size() || start_ >= buf_.size() / 2)) {
        // Waiting until at least half is read keeps the copying small: with 100 bytes held, 30
        // read ones stay, while 50 are dropped and the other 50 move.
        buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(start_));
        start_ = 0;
    }
    buf_.insert(buf_.end(), data.begin(), data.end());
}

MessageReader::Status MessageReader::next(std::vector<uint8_t>& body) {
    if (refused_) return Status::TooLong;
    ts::ByteReader r(buf_.data() + start_, buf_.size() - start_);
    if (r.remaining() < kHeaderSize) return Status::NeedMore;
    uint32_t n = r.u32();
    // Checked before waiting for the body, so an oversized announcement cannot make the buffer
    // grow towards it.
    if (n > limit_) {
        refused_ = true;
        announced_ = n;
        buf_.clear();
        start_ = 0;
        return Status::TooLong;
    }
    // start_ has not moved, so the header is simply read again after the next feed().
    if (r.remaining() < n) return Status::NeedMore;
    auto b = r.bytes(n);
    body.assign(b.begin(), b.end());
    // One feed() may bring several messages, so the caller repeats next() until it returns
    // NeedMore. A 116-byte body moves start_ by 120.
    start_ += kHeaderSize + n;
    return Status::Message;
}

}  // namespace meshnode::channel
