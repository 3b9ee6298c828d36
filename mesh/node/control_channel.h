// The coordination channel between a node and its coordination server:
// Noise_IK_25519_ChaChaPoly_BLAKE2s (noiseprotocol.org, revision 34), the
// node as initiator with its node key, the server as responder with the
// server key that the node pins, then one sealed message per protocol
// message in each direction. Both roles, the transport and the message
// reader work on byte buffers only; control_link.h carries them over a
// socket, so tests and the fuzz target drive everything here directly.
//
//   IK:
//     <- s                  the node knows the server's static key
//     ...
//     -> e, es, s, ss       initiation: the node's ephemeral and, sealed,
//                           its static key, then the payload
//     <- e, ee, se          response: the server's ephemeral, the payload
//
// Framing, for handshake and transport messages alike: a 4-byte big-endian
// length, then that many bytes. Transport messages are ChaCha20-Poly1305
// with a counter per direction as the nonce, so a changed, dropped,
// replayed or reordered message fails to open; a failure is final.
//
// Proof: a responder may trust the initiator's static key only once a
// transport message from it has opened. An initiation alone may be a
// replay; only the initiator that holds the key and the ephemeral can
// answer the response's fresh ephemeral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto.h"

namespace meshnode::channel {

using wg::Bytes;
using wg::Key;

constexpr std::string_view kProtocolName = "Noise_IK_25519_ChaChaPoly_BLAKE2s";
// Binds both ends to this protocol and its version.
constexpr std::string_view kPrologue = "korvane-mesh coordination 1";

constexpr size_t kHeaderSize = 4;
constexpr size_t kKeySize = 32;
// The largest message text; a sealed message adds the tag.
constexpr size_t kMaxPlaintext = size_t(1) << 20;
constexpr size_t kMaxMessage = kMaxPlaintext + wg::kTagSize;
// The handshake messages with empty payloads, as the node and the server
// send them.
constexpr size_t kInitiationSize = kKeySize + (kKeySize + wg::kTagSize) + wg::kTagSize;
constexpr size_t kResponseSize = kKeySize + wg::kTagSize;

// Where reading a handshake message failed: its length, the token whose
// Diffie-Hellman result was zero (a low-order key), the static key that
// did not open (the initiator pins another responder key, or the prologue
// or protocol differs), or the payload that did not authenticate.
enum class Failure { None, Length, Es, S, Ss, Ee, Se, Payload };
// Plain words for a failure; `responder`: the responder's reading of an
// initiation, else the initiator's reading of a response.
const char* failureText(Failure failure, bool responder);

bool isZero(const Key& k);

// A static key pair, its public half worked out once. Wipes the private
// half.
struct KeyPair {
    Key privateKey{}, publicKey{};

    static KeyPair of(const Key& privateKey);
    KeyPair() = default;
    KeyPair(const KeyPair&) = default;
    KeyPair& operator=(const KeyPair&) = default;
    ~KeyPair();
};

// The transport of a completed handshake: one key and counter per
// direction. seal() and open() touch separate halves, so one thread may
// seal while another opens.
class Transport {
public:
    Transport() = default;
    Transport(const Key& send, const Key& receive, const Key& handshakeHash);
    ~Transport();
    Transport(Transport&& other) noexcept;
    Transport& operator=(Transport&& other) noexcept;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Appends plain.size() + 16 bytes to `out`. False when the text is over
    // kMaxPlaintext or the counter is used up.
    bool seal(Bytes plain, std::vector<uint8_t>& out);
    // The text of the next message into `plain`; false when it does not
    // open under the next counter, and for every message after that.
    bool open(Bytes message, std::vector<uint8_t>& plain);

    // The handshake's final hash: the same on both ends of one handshake.
    const Key& handshakeHash() const { return hash_; }

private:
    Key sendKey_{}, receiveKey_{}, hash_{};
    uint64_t sendCounter_ = 0;     // the sealing half
    uint64_t receiveCounter_ = 0;  // the opening half, with broken_
    bool broken_ = false;
};

// Noise's SymmetricState: the chaining key, the handshake hash and the
// current cipher key. Wipes itself.
class SymmetricState {
public:
    SymmetricState(std::string_view protocolName, Bytes prologue);
    ~SymmetricState();
    SymmetricState(const SymmetricState&) = delete;
    SymmetricState& operator=(const SymmetricState&) = delete;

    void mixHash(Bytes data);
    // MixKey(DH(privateKey, publicKey)); false when the result is zero.
    bool mixDh(const Key& privateKey, const Key& publicKey);
    void encryptAndHash(Bytes plain, std::vector<uint8_t>& out);
    bool decryptAndHash(Bytes cipher, std::vector<uint8_t>& plain);
    // The transport, `initiator` choosing which split key sends.
    Transport split(bool initiator);

private:
    Key ck_{}, h_{}, k_{};
    bool hasKey_ = false;
    uint64_t n_ = 0;
};

// The node's side. `ephemeral` is for tests with published vectors only:
// every real handshake draws a fresh one.
class Initiator {
public:
    Initiator(const KeyPair& self, const Key& responderStatic, Bytes prologue = asBytes(kPrologue),
              std::optional<Key> ephemeral = std::nullopt, std::string_view protocolName = kProtocolName);
    ~Initiator();

    // -> e, es, s, ss, payload. Empty when a Diffie-Hellman result is zero
    // (a low-order responder key).
    std::vector<uint8_t> initiation(Bytes payload = {});
    // <- e, ee, se, payload. The transport, or nothing with `failure` set.
    std::optional<Transport> readResponse(Bytes message, Failure& failure, std::vector<uint8_t>* payload = nullptr);

    static Bytes asBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

private:
    SymmetricState st_;
    Key s_{}, sPub_{}, rs_{}, e_{};
    bool sent_ = false;
};

// The coordination server's side.
class Responder {
public:
    explicit Responder(const KeyPair& self, Bytes prologue = Initiator::asBytes(kPrologue),
                       std::optional<Key> ephemeral = std::nullopt, std::string_view protocolName = kProtocolName);
    ~Responder();

    // -> e, es, s, ss, payload.
    Failure readInitiation(Bytes message, std::vector<uint8_t>* payload = nullptr);
    // The initiator's static key, once readInitiation() succeeded.
    const Key& initiatorStatic() const { return rs_; }
    // <- e, ee, se, payload into `message`. The transport, or nothing when a
    // Diffie-Hellman result is zero.
    std::optional<Transport> respond(std::vector<uint8_t>& message, Bytes payload = {});

private:
    SymmetricState st_;
    Key s_{}, re_{}, rs_{}, e_{};
    bool read_ = false;
};

// Appends the 4-byte header and `body` to `out`.
void appendFrame(Bytes body, std::vector<uint8_t>& out);
// Appends a frame holding `plain` sealed by `t`; false (and nothing
// appended) when Transport::seal refuses.
bool sealFrame(Transport& t, Bytes plain, std::vector<uint8_t>& out);

// Splits received bytes into message bodies. A header that announces more
// than the limit is refused as soon as its four bytes are in, before any
// byte of that body is taken; after a refusal the reader gives nothing more.
class MessageReader {
public:
    explicit MessageReader(size_t limit = kMaxMessage) : limit_(limit) {}

    enum class Status { Message, NeedMore, TooLong };

    void setLimit(size_t limit) { limit_ = limit; }
    void feed(Bytes data);
    // The next whole message's body into `body`.
    Status next(std::vector<uint8_t>& body);
    // The length the refused header announced.
    uint64_t announced() const { return announced_; }
    // Bytes held: at most one message's header and body plus what a single
    // feed() brought beyond it.
    size_t buffered() const { return buf_.size() - start_; }

private:
    std::vector<uint8_t> buf_;
    size_t start_ = 0;  // where the unread bytes begin
    size_t limit_;
    uint64_t announced_ = 0;
    bool refused_ = false;
};

}  // namespace meshnode::channel
