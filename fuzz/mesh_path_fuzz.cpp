// The path-finding messages face strangers: the discovery service reads
// probes from anyone, a node reads probe replies and path messages from any
// address, and the relay and nodes read relay frames from the channel.
// Every reader takes the input whole; what must hold: nothing crashes or
// reads out of bounds, a frame that reads writes back to the same bytes, a
// probe or path message that reads is of its kind, and nothing sealed opens
// unless it was sealed by the key it names (a fuzzer cannot forge one, so
// only the genuine message built from the input may open).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "path_wire.h"

namespace {

using namespace meshnode::pathwire;

wg::Key fixedKey(uint8_t seed) {
    wg::Key k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(seed * 29 + i * 5 + 3);
    return k;
}

struct Keys {
    wg::Key nodePriv = fixedKey(1), serverPriv = fixedKey(2);
    wg::Key nodePub = wg::publicKeyOf(nodePriv), serverPub = wg::publicKeyOf(serverPriv);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Keys k;
    wg::Bytes in(data, size);
    auto kind = kindOf(in);

    if (auto p = readProbe(in)) {
        if (kind != Kind::Probe || size != kProbeSize) std::abort();
        if (writeProbe(*p).size() != kProbeSize) std::abort();
    }
    if (openProbeReply(in, k.serverPub, k.nodePriv)) std::abort();  // cannot be forged
    if (auto o = openPath(in, k.nodePriv)) {
        (void)o;
        std::abort();
    }
    if (auto f = readRelayFrame(in)) {
        std::vector<uint8_t> again = writeRelayFrame(*f);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    }

    // A genuine pong and call-me-maybe built from the input open, and only
    // for their receiver.
    if (size >= 2) {
        PathMessage m;
        m.type = data[0] % 2 ? PathType::Pong : PathType::CallMeMaybe;
        m.txid.fill(data[1]);
        for (size_t i = 2; i + 3 <= size && m.candidates.size() < kMaxCandidates + 2; i += 3) {
            meshnet::AddrPort a;
            a.ip.family = 4;
            a.ip.bytes[0] = data[i];
            a.port = uint16_t(data[i + 1] << 8 | data[i + 2]);
            m.candidates.push_back(a);
        }
        if (m.candidates.empty()) return 0;
        m.source = m.candidates.front();
        std::vector<uint8_t> sealed = sealPath(m, k.serverPub, k.serverPriv, k.nodePub);
        auto o = openPath(sealed, k.nodePriv);
        if (!o || o->sender != k.serverPub || o->message.type != m.type) std::abort();
        if (m.type == PathType::CallMeMaybe && o->message.candidates.size() > kMaxCandidates) std::abort();
        if (openPath(sealed, k.serverPriv)) std::abort();
    }
    return 0;
}
