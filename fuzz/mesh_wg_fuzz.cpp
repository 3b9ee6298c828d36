// The WireGuard node's UDP socket faces the network. A responder device
// with one known peer takes what the input makes of it: raw datagrams of
// any length and type, genuine messages from that peer (initiations,
// transport data) with a byte flipped or cut or grown, replays of anything
// seen before, floods of handshake messages with a good mac1, and time
// passing. After every step the tables must stay within their bounds; a
// flood beyond the load threshold must be answered with cookie replies;
// every packet delivered must come from the peer's allowed address.
//
// Input: a list of steps, each one opcode byte and its arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "cookie.h"
#include "device.h"
#include "messages.h"

namespace {

using namespace std::chrono_literals;
using meshnet::AddrPort;

// A wall clock that moves with the simulated one.
wg::WallTime wallAt(wg::Time now) {
    return std::chrono::time_point_cast<wg::WallTime::duration>(wg::WallTime{} + 1700000000s + (now - wg::Time{}));
}

meshnet::Ip ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    meshnet::Ip ip;
    ip.family = 4;
    ip.bytes[0] = a, ip.bytes[1] = b, ip.bytes[2] = c, ip.bytes[3] = d;
    return ip;
}

wg::Key fixedKey(uint8_t seed) {
    wg::Key k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(seed * 31 + i);
    return k;
}

constexpr unsigned kUnderLoad = 8;
constexpr size_t kRateEntries = 64;
constexpr size_t kQueue = 16;

class Input {
public:
    Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    bool empty() const { return pos_ >= n_; }
    uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }
    std::vector<uint8_t> bytes(size_t n) {
        n = std::min(n, n_ - std::min(n_, pos_));
        std::vector<uint8_t> out(d_ + pos_, d_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
};

struct Sent {
    AddrPort to;
    std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    wg::Time now = wg::Time{} + 1000s;
    const AddrPort rAt{ip4(10, 0, 0, 1), 51820}, iAt{ip4(10, 0, 0, 2), 41000};
    const meshnet::Ip rIp = ip4(100, 64, 0, 1), iIp = ip4(100, 64, 0, 2);
    std::vector<Sent> fromR, fromI;
    std::deque<std::vector<uint8_t>> seen;  // what I sent, for replays
    wg::Limits limits;
    limits.underLoadHandshakes = kUnderLoad;
    limits.rateLimiterEntries = kRateEntries;
    limits.queuedPacketsPerPeer = kQueue;
    auto wall = [&] { return wallAt(now); };
    wg::Device r(
        fixedKey(1), [&](const AddrPort& to, wg::Bytes b) { fromR.push_back({to, {b.begin(), b.end()}}); },
        [&](wg::Bytes packet) {
            auto h = wg::parseIpHeader(packet);
            if (!h || !(h->source == iIp) || h->length != packet.size()) std::abort();
        },
        limits, wall);
    wg::Device i(
        fixedKey(2), [&](const AddrPort& to, wg::Bytes b) { fromI.push_back({to, {b.begin(), b.end()}}); },
        [](wg::Bytes) {}, limits, wall);
    wg::PeerConfig toI{i.publicKey(), {}, {wg::Prefix::host(iIp)}, iAt, {}};
    wg::PeerConfig toR{r.publicKey(), {}, {wg::Prefix::host(rIp)}, rAt, {}};
    r.setPeers({toI}, now);
    i.setPeers({toR}, now);

    // Delivers what I sent to R (remembering it) and R's answers to I.
    auto exchange = [&] {
        for (int round = 0; round < 4 && (!fromI.empty() || !fromR.empty()); ++round) {
            auto a = std::move(fromI);
            fromI.clear();
            for (auto& s : a) {
                if (seen.size() == 16) seen.pop_front();
                seen.push_back(s.bytes);
                r.receive(s.bytes, iAt, now);
            }
            auto b = std::move(fromR);
            fromR.clear();
            for (auto& s : b) i.receive(s.bytes, rAt, now);
        }
        fromI.clear();
        fromR.clear();
    };

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        switch (in.byte() % 7) {
            case 0: {  // a raw datagram of any length
                auto d = in.bytes(in.byte() | size_t(in.byte() & 3) << 8);
                r.receive(d, iAt, now);
                break;
            }
            case 1: {  // a packet from I (a handshake first if needed)
                auto payload = in.bytes(in.byte());
                std::vector<uint8_t> p(20, 0);
                p[0] = 0x45;
                size_t len = 20 + payload.size();
                p[2] = uint8_t(len >> 8), p[3] = uint8_t(len);
                std::copy_n(iIp.bytes.begin(), 4, p.begin() + 12);
                std::copy_n((in.byte() & 1 ? rIp : ip4(100, 64, 0, 9)).bytes.begin(), 4, p.begin() + 16);
                p.insert(p.end(), payload.begin(), payload.end());
                i.send(p, now);
                exchange();
                break;
            }
            case 2: {  // something I sent before, changed or not
                if (seen.empty()) break;
                auto d = seen[in.byte() % seen.size()];
                uint8_t how = in.byte(), at = in.byte(), v = in.byte();
                if (how % 4 == 1 && !d.empty()) d[at % d.size()] ^= uint8_t(v | 1);
                if (how % 4 == 2) d.resize(d.size() > 1 ? at % d.size() : 0);
                if (how % 4 == 3) d.resize(d.size() + v % 32 + 1, v);
                r.receive(d, iAt, now);
                break;
            }
            case 3: {  // a flood of handshake messages with a good mac1
                unsigned n = in.byte() % 64 + 1;
                uint64_t before = r.counters().cookieRepliesSent;
                wg::Time start = now;
                for (unsigned k = 0; k < n; ++k) {
                    std::vector<uint8_t> m(k % 2 ? wg::kResponseSize : wg::kInitiationSize, uint8_t(k));
                    m[0] = k % 2 ? 2 : 1, m[1] = m[2] = m[3] = 0;
                    wg::CookieJar(r.publicKey()).addMacs(m, now);
                    r.receive(m, {ip4(192, 0, 2, uint8_t(k)), uint16_t(1000 + k)}, now);
                }
                // Everything beyond the threshold within the second must
                // have got a cookie instead of work.
                if (n > 2 * kUnderLoad && now == start && r.counters().cookieRepliesSent == before) std::abort();
                break;
            }
            case 4:  // time passes
                now += std::chrono::milliseconds(uint32_t(in.byte()) * 997);
                r.tick(now);
                i.tick(now);
                exchange();
                break;
            case 5: {  // R answers a cookie reply of its own making for I
                for (auto& s : fromR) i.receive(s.bytes, rAt, now);
                fromR.clear();
                break;
            }
            case 6: {  // the same message from many sources
                if (seen.empty()) break;
                auto d = seen.back();
                unsigned n = in.byte() % 32;
                for (unsigned k = 0; k < n; ++k) r.receive(d, {ip4(198, 51, 100, uint8_t(k)), 7}, now);
                break;
            }
        }
        while (fromR.size() > 64) fromR.erase(fromR.begin());
        if (r.indexCount() > 4 || r.rateLimiterSize() > kRateEntries || r.stats(now).size() != 1) std::abort();
    }
    return 0;
}
