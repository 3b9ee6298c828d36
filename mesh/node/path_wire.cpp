/*
 * Encodes and decodes probes, probe replies, path messages and relay frames. The first three start
 * with a common header of magic, kind and version; a relay frame has just a type byte. Writers
 * append to an Out, readers take the same fields in the same order from a ByteReader, so each pair
 * must change together. Probes and relay frames go out as plain bytes, while replies and path
 * messages are sealed with crypto_box. A writer that fails returns an empty vector, a reader
 * nothing.
 */
#include "path_wire.h"

#include <sodium.h>

#include <algorithm>

#include "ts/byte_reader.h"

namespace meshnode::pathwire {

namespace {

constexpr uint8_t kMagic[6] = {'K', 'V', 'M', 'E', 'S', 'H'};
constexpr size_t kNonceSize = crypto_box_NONCEBYTES;
constexpr size_t kSealOverhead = crypto_box_MACBYTES;

class Out {
public:
    // Byte 6 is the kind and byte 7 the version; header() and kindOf() look for them at these
    // positions.
    Out& magic(Kind k) {
        bytes_.insert(bytes_.end(), std::begin(kMagic), std::end(kMagic));
        bytes_.push_back(uint8_t(k));
        bytes_.push_back(kVersion);
        return *this;
    }
    Out& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // High byte first: port 51820 (0xCA6C) becomes CA 6C.
    Out& u16(uint16_t v) {
        bytes_.push_back(uint8_t(v >> 8));
        bytes_.push_back(uint8_t(v));
        return *this;
    }
    Out& raw(Bytes b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    template <size_t N>
    Out& raw(const std::array<uint8_t, N>& a) {
        return raw(Bytes(a.data(), N));
    }
    // family (4 or 6; 0 for none), 16 address bytes, port
    Out& addr(const meshnet::AddrPort& a) {
        // 19 bytes for either family, so a list of addresses needs a count but no lengths.
        u8(uint8_t(a.ip.family));
        raw(Bytes(a.ip.bytes.data(), a.ip.bytes.size()));
        return u16(a.port);
    }
    // Handed out by reference so that a writer can resize the buffer or move it out at the end; a
    // plain return of it would copy.
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

template <size_t N>
bool readInto(ts::ByteReader& r, std::array<uint8_t, N>& to) {
    // Copies only when all N bytes are there; a short input leaves `to` as it was.
    std::span<const uint8_t> b = r.bytes(N);
    if (b.size() != N) return false;
    std::copy(b.begin(), b.end(), to.begin());
    return true;
}

std::optional<meshnet::AddrPort> readAddr(ts::ByteReader& r) {
    meshnet::AddrPort a;
    uint8_t family = r.u8();
    std::span<const uint8_t> ip = r.bytes(16);
    a.port = r.u16();
    // One check covers the three reads above and must come before the copy. Family 0, which
    // Out::addr() can write, is refused, so a message that needs an address does not parse without
    // one.
    if (!r.ok() || (family != 4 && family != 6)) return std::nullopt;
    a.ip.family = family;
    std::copy(ip.begin(), ip.end(), a.ip.bytes.begin());
    // An IPv4 address sits in the first 4 bytes; the other 12 must be zero, so that equal
    // addresses have equal bytes.
    if (family == 4 && std::any_of(ip.begin() + 4, ip.end(), [](uint8_t b) { return b != 0; })) return std::nullopt;
    return a;
}

// The magic and version of `kind`; false when they are not there.
bool header(ts::ByteReader& r, Kind kind) {
    std::span<const uint8_t> m = r.bytes(kMagicSize);
    // r.ok() has to be tested first: after a short read, m must not be indexed.
    return r.ok() && std::equal(std::begin(kMagic), std::end(kMagic), m.begin()) && m[6] == uint8_t(kind) &&
           m[7] == kVersion;
}

// nonce | crypto_box(plain) appended to `out`; false for a receiver key
// that gives no shared secret (a low-order point).
bool seal(Out& out, Bytes plain, const Key& receiverPublic, const Key& senderPrivate) {
    // A fresh nonce for each message: crypto_box must not see the same nonce twice under one key
    // pair, and 24 random bytes make a repeat negligible without any stored counter.
    std::array<uint8_t, kNonceSize> nonce;
    randombytes_buf(nonce.data(), nonce.size());
    std::vector<uint8_t> sealed(plain.size() + kSealOverhead);
    if (crypto_box_easy(sealed.data(), plain.data(), plain.size(), nonce.data(), receiverPublic.data(),
                        senderPrivate.data()) != 0)
        return false;
    out.raw(nonce).raw(sealed);
    return true;
}

// The plain text of `nonce | sealed` (the rest of `r`), or nothing.
std::optional<std::vector<uint8_t>> open(ts::ByteReader& r, const Key& senderPublic, const Key& receiverPrivate) {
    std::array<uint8_t, kNonceSize> nonce;
    // The length check keeps the subtraction below from wrapping around. Exactly kSealOverhead
    // bytes are allowed and give an empty plain text.
    if (!readInto(r, nonce) || r.remaining() < kSealOverhead) return std::nullopt;
    std::span<const uint8_t> sealed = r.bytes(r.remaining());
    std::vector<uint8_t> plain(sealed.size() - kSealOverhead);
    // Opening also authenticates: a changed byte or another sender's key makes it fail, and no
    // plain text is returned.
    if (crypto_box_open_easy(plain.data(), sealed.data(), sealed.size(), nonce.data(), senderPublic.data(),
                             receiverPrivate.data()) != 0)
        return std::nullopt;
    return plain;
}

}  // namespace

// Sorts datagrams by their header alone. Length and seal are not examined, so the matching reader
// can still refuse what this recognises.
std::optional<Kind> kindOf(Bytes d) {
    if (d.size() < kMagicSize || !std::equal(std::begin(kMagic), std::end(kMagic), d.begin()) || d[7] != kVersion)
        return std::nullopt;
    switch (Kind(d[6])) {
        case Kind::Probe:
        case Kind::ProbeReply:
        case Kind::Path:
            return Kind(d[6]);
    }
    return std::nullopt;
}

std::vector<uint8_t> writeProbe(const Probe& p) {
    Out out;
    out.magic(Kind::Probe).raw(p.nodeKey).raw(p.txid);
    // Zeros fill the packet up to the exact size readProbe() demands; that reader does not look at
    // the padding.
    out.bytes().resize(kProbeSize, 0);
    return std::move(out.bytes());
}

std::optional<Probe> readProbe(Bytes d) {
    ts::ByteReader r(d);
    Probe p;
    if (d.size() != kProbeSize || !header(r, Kind::Probe) || !readInto(r, p.nodeKey) || !readInto(r, p.txid))
        return std::nullopt;
    return p;
}

std::vector<uint8_t> sealProbeReply(const ProbeReply& reply, const Key& nodePublic, const Key& serverPrivate) {
    Out plain;
    plain.raw(reply.txid).addr(reply.observed);
    Out out;
    out.magic(Kind::ProbeReply);
    // The header is already in `out` when sealing fails, so an empty vector is returned instead of
    // the half-built packet.
    if (!seal(out, plain.bytes(), nodePublic, serverPrivate)) return {};
    return std::move(out.bytes());
}

std::optional<ProbeReply> openProbeReply(Bytes d, const Key& serverPublic, const Key& nodePrivate) {
    ts::ByteReader r(d);
    if (!header(r, Kind::ProbeReply)) return std::nullopt;
    auto plain = open(r, serverPublic, nodePrivate);
    if (!plain) return std::nullopt;
    ts::ByteReader p(*plain);
    ProbeReply reply;
    // The address is read only after a complete txid, and bytes left over after it make the whole
    // reply invalid.
    auto observed = readInto(p, reply.txid) ? readAddr(p) : std::nullopt;
    if (!observed || !p.empty()) return std::nullopt;
    reply.observed = *observed;
    return reply;
}

std::vector<uint8_t> sealPath(const PathMessage& m, const Key& senderPublic, const Key& senderPrivate,
                              const Key& receiverPublic) {
    Out plain;
    plain.u8(uint8_t(m.type)).raw(m.txid);
    if (m.type == PathType::Pong) plain.addr(m.source);
    if (m.type == PathType::CallMeMaybe) {
        // Candidates past the limit are dropped without notice, since openPath() refuses a larger
        // count. The first ones in the list are those sent.
        size_t n = std::min(m.candidates.size(), kMaxCandidates);
        plain.u8(uint8_t(n));
        for (size_t i = 0; i < n; ++i) plain.addr(m.candidates[i]);
    }
    Out out;
    // The sender's key travels outside the seal because the receiver needs it to open the rest.
    out.magic(Kind::Path).raw(senderPublic);
    if (!seal(out, plain.bytes(), receiverPublic, senderPrivate)) return {};
    return std::move(out.bytes());
}

std::optional<OpenedPath> openPath(Bytes d, const Key& receiverPrivate) {
    ts::ByteReader r(d);
    OpenedPath o;
    if (!header(r, Kind::Path) || !readInto(r, o.sender)) return std::nullopt;
    // Success ties the message to the key in o.sender; whether that key belongs to a known peer is
    // left to the caller.
    auto plain = open(r, o.sender, receiverPrivate);
    if (!plain) return std::nullopt;
    ts::ByteReader p(*plain);
    uint8_t type = p.u8();
    if (!readInto(p, o.message.txid)) return std::nullopt;
    o.message.type = PathType(type);
    switch (o.message.type) {
        case PathType::Ping:
            break;
        case PathType::Pong: {
            auto src = readAddr(p);
            if (!src) return std::nullopt;
            o.message.source = *src;
            break;
        }
        case PathType::CallMeMaybe: {
            size_t n = p.u8();
            if (n > kMaxCandidates) return std::nullopt;
            for (size_t i = 0; i < n; ++i) {
                auto a = readAddr(p);
                if (!a) return std::nullopt;
                o.message.candidates.push_back(*a);
            }
            break;
        }
        default:
            return std::nullopt;
    }
    // Catches a missing candidate count, which is not checked where it is read, and bytes after
    // the last field.
    if (!p.ok() || !p.empty()) return std::nullopt;
    return o;
}

std::vector<uint8_t> writeRelayFrame(const RelayFrame& f) {
    // Even a keepalive has its type byte, so an empty result can only mean a packet that is too
    // long.
    if (f.packet.size() > kMaxRelayPacket) return {};
    Out out;
    out.u8(uint8_t(f.type));
    switch (f.type) {
        case RelayType::Send:
        case RelayType::Recv:
            out.raw(f.key).raw(f.packet);
            break;
        case RelayType::UdpIn:
        case RelayType::UdpOut:
            out.addr(f.addr).raw(f.packet);
            break;
        case RelayType::PeerPresent:
        case RelayType::PeerGone:
            out.raw(f.key);
            break;
        case RelayType::Keepalive:
            break;
    }
    return std::move(out.bytes());
}

std::optional<RelayFrame> readRelayFrame(Bytes d) {
    ts::ByteReader r(d);
    RelayFrame f;
    uint8_t type = r.u8();
    if (!r.ok()) return std::nullopt;
    f.type = RelayType(type);
    switch (f.type) {
        case RelayType::Send:
        case RelayType::Recv:
            if (!readInto(r, f.key)) return std::nullopt;
            // The packet is a span, not a copy: the bytes behind `d` must outlive the frame. With
            // no length field it runs to the end of `d`, so `d` must hold exactly one frame.
            f.packet = r.bytes(r.remaining());
            break;
        case RelayType::UdpIn:
        case RelayType::UdpOut: {
            auto a = readAddr(r);
            if (!a) return std::nullopt;
            f.addr = *a;
            f.packet = r.bytes(r.remaining());
            break;
        }
        case RelayType::PeerPresent:
        case RelayType::PeerGone:
            if (!readInto(r, f.key)) return std::nullopt;
            break;
        case RelayType::Keepalive:
            break;
        default:
            return std::nullopt;
    }
    // For types without a packet, leftover bytes make the frame invalid; for the others the size
    // limit is the one writeRelayFrame() keeps.
    if (!r.empty() || f.packet.size() > kMaxRelayPacket) return std::nullopt;
    return f;
}

}  // namespace meshnode::pathwire
