/*
 * Translates between datagrams and message structs, and sorts incoming datagrams by type and size.
 * Each parser reads its fields in wire order through one reader and judges the result only at the
 * end, so a short datagram yields nothing instead of a partial message. The encoders write the
 * same fields in the same order through a small cursor class. No cryptography happens here: sealed
 * fields and macs are copied as they stand.
 */
#include "messages.h"

#include <algorithm>

#include "ts/byte_reader.h"

namespace wg {

namespace {

// ts::ByteReader reads big-endian numbers; these fields are little endian.
uint64_t le(ts::ByteReader& r, size_t n) {
    // Builds the number from the last byte down: 01 02 00 00 becomes 0x0201, which is 513.
    std::span<const uint8_t> b = r.bytes(n);
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) v = v << 8 | b[i];
    return v;
}
uint32_t le32(ts::ByteReader& r) { return uint32_t(le(r, 4)); }

// A short read leaves the target at its zero default; the parser notices through r.ok()
// afterwards, so callers must check that before using the message.
template <size_t N>
void copyInto(std::array<uint8_t, N>& to, ts::ByteReader& r) {
    std::span<const uint8_t> b = r.bytes(N);
    if (b.size() == N) std::copy(b.begin(), b.end(), to.begin());
}

// Reads the type and the three zero bytes; false when they are not `type`.
bool header(ts::ByteReader& r, MessageType type) {
    // Both reads happen before any check, so the reader stands at byte 4 whenever the datagram is
    // long enough, even if the type is wrong.
    uint8_t t = r.u8();
    uint32_t reserved = r.u24();
    return r.ok() && t == uint8_t(type) && reserved == 0;
}

// Appends fields at a moving position without any bounds check: the caller's buffer must hold
// everything that is written.
class Writer {
public:
    explicit Writer(uint8_t* out) : out_(out) {}
    Writer& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[pos_++] = uint8_t(v >> (8 * i));
        return *this;
    }
    Writer& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) out_[pos_++] = uint8_t(v >> (8 * i));
        return *this;
    }
    template <size_t N>
    Writer& bytes(const std::array<uint8_t, N>& b) {
        std::copy(b.begin(), b.end(), out_ + pos_);
        pos_ += N;
        return *this;
    }

private:
    uint8_t* out_;
    size_t pos_ = 0;
};

}  // namespace

// Only the first four bytes and the size are looked at, so a result says which parser fits, not
// that the message is authentic.
std::optional<MessageType> messageType(Bytes d) {
    if (d.size() < 4 || d[1] != 0 || d[2] != 0 || d[3] != 0) return std::nullopt;
    switch (d[0]) {
        case uint8_t(MessageType::Initiation):
            if (d.size() == kInitiationSize) return MessageType::Initiation;
            break;
        case uint8_t(MessageType::Response):
            if (d.size() == kResponseSize) return MessageType::Response;
            break;
        case uint8_t(MessageType::CookieReply):
            if (d.size() == kCookieReplySize) return MessageType::CookieReply;
            break;
        case uint8_t(MessageType::Transport):
            if (d.size() >= kTransportMinSize) return MessageType::Transport;
            break;
    }
    return std::nullopt;
}

std::optional<Initiation> parseInitiation(Bytes d) {
    ts::ByteReader r(d);
    Initiation m;
    bool typeOk = header(r, MessageType::Initiation);
    m.sender = le32(r);
    copyInto(m.ephemeral, r);
    copyInto(m.encryptedStatic, r);
    copyInto(m.encryptedTimestamp, r);
    copyInto(m.mac1, r);
    copyInto(m.mac2, r);
    // The r.empty() test refuses trailing bytes, which makes the size exact without comparing it
    // to kInitiationSize.
    if (!typeOk || !r.ok() || !r.empty()) return std::nullopt;
    return m;
}

std::optional<Response> parseResponse(Bytes d) {
    ts::ByteReader r(d);
    Response m;
    bool typeOk = header(r, MessageType::Response);
    m.sender = le32(r);
    m.receiver = le32(r);
    copyInto(m.ephemeral, r);
    copyInto(m.encryptedNothing, r);
    copyInto(m.mac1, r);
    copyInto(m.mac2, r);
    if (!typeOk || !r.ok() || !r.empty()) return std::nullopt;
    return m;
}

std::optional<CookieReply> parseCookieReply(Bytes d) {
    ts::ByteReader r(d);
    CookieReply m;
    bool typeOk = header(r, MessageType::CookieReply);
    m.receiver = le32(r);
    copyInto(m.nonce, r);
    copyInto(m.encryptedCookie, r);
    if (!typeOk || !r.ok() || !r.empty()) return std::nullopt;
    return m;
}

std::optional<TransportHeader> parseTransport(Bytes d) {
    ts::ByteReader r(d);
    TransportHeader m;
    bool typeOk = header(r, MessageType::Transport);
    m.receiver = le32(r);
    m.counter = le(r, 8);
    // Takes all that is left, so there is no r.empty() test here. A datagram of 32 bytes leaves 32
    // - 16 = 16 bytes, a bare tag around an empty packet.
    m.data = r.bytes(r.remaining());
    if (!typeOk || !r.ok() || m.data.size() < kTagSize) return std::nullopt;
    return m;
}

std::array<uint8_t, kInitiationSize> encode(const Initiation& m) {
    // Left uninitialised because the fields fill it exactly: 4 + 4 + 32 + 48 + 28 + 16 + 16 = 148.
    // A field added to the message must change the size constant too.
    std::array<uint8_t, kInitiationSize> out;
    Writer(out.data())
        .u32(uint32_t(MessageType::Initiation))
        .u32(m.sender)
        .bytes(m.ephemeral)
        .bytes(m.encryptedStatic)
        .bytes(m.encryptedTimestamp)
        .bytes(m.mac1)
        .bytes(m.mac2);
    return out;
}

std::array<uint8_t, kResponseSize> encode(const Response& m) {
    std::array<uint8_t, kResponseSize> out;
    Writer(out.data())
        .u32(uint32_t(MessageType::Response))
        .u32(m.sender)
        .u32(m.receiver)
        .bytes(m.ephemeral)
        .bytes(m.encryptedNothing)
        .bytes(m.mac1)
        .bytes(m.mac2);
    return out;
}

std::array<uint8_t, kCookieReplySize> encode(const CookieReply& m) {
    std::array<uint8_t, kCookieReplySize> out;
    Writer(out.data()).u32(uint32_t(MessageType::CookieReply)).u32(m.receiver).bytes(m.nonce).bytes(m.encryptedCookie);
    return out;
}

// Needs 4 + 4 + 8 = 16 writable bytes at `out`.
void encodeTransportHeader(uint8_t* out, uint32_t receiver, uint64_t counter) {
    Writer(out).u32(uint32_t(MessageType::Transport)).u32(receiver).u64(counter);
}

}  // namespace wg
