/*
 * Turns cumulative per-peer byte counters into the bytes moved since the previous call, summed by
 * path. samplesFromStatus flattens a node status into samples, TrafficCounter::add takes each
 * sample's difference from the values kept in last_, and trafficFields writes the result as JSON,
 * leaving out empty parts. A peer's whole difference goes to the path it is on when sampled.
 */
#include "traffic.h"

namespace mesh {

namespace {

// Byte totals never wrap: a sum past the 64-bit range stays at its top.
int64_t addBytes(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

// The bytes moved since the last sample; a counter below its last value
// has restarted, so all of it is new.
int64_t delta(int64_t now, int64_t last) {
    if (now < 0) return 0;
    // After a last value of 1000, a reading of 1500 gives 500, and a reading of 200 gives 200.
    if (now < last) return now;
    int64_t d;
    return __builtin_sub_overflow(now, last, &d) ? INT64_MAX : d;  // last may be negative
}

void addTo(RegionTotals& t, int64_t rx, int64_t tx) {
    t.rx = addBytes(t.rx, rx);
    t.tx = addBytes(t.tx, tx);
}

// The capped sum keeps two huge totals from wrapping negative and hiding the traffic.
bool moved(const RegionTotals& t) { return addBytes(t.rx, t.tx) > 0; }

std::string totalsJson(const RegionTotals& t) { return meshnet::JsonObject().integer("rx", t.rx).integer("tx", t.tx).text(); }

}  // namespace

std::vector<PeerSample> samplesFromStatus(const meshnode::Status& status) {
    std::vector<PeerSample> out;
    out.reserve(status.peers.size());
    for (const auto& p : status.peers)
        out.push_back({p.key, p.rxBytes, p.txBytes, !p.currentAddress.empty(), !p.peerRelay.empty(), p.relayRegion});
    return out;
}

Traffic TrafficCounter::add(const std::vector<PeerSample>& samples) {
    Traffic t;
    for (const PeerSample& s : samples) {
        auto& last = last_[s.key];  // (0, 0) when new
        int64_t drx = delta(s.rx, last.first), dtx = delta(s.tx, last.second);
        // Stored even when nothing is added: if a counter restarts at 0 after 1000, the 0 must be
        // remembered, or a later 1500 would count as 500.
        last = {s.rx, s.tx};
        if (drx == 0 && dtx == 0) continue;
        // Direct wins when a sample has both flags set.
        if (s.direct)
            addTo(t.direct, drx, dtx);
        else if (s.peerRelay)
            addTo(t.peerRelay, drx, dtx);
        else
            addTo(t.regions[s.region.empty() ? "unknown" : s.region], drx, dtx);
    }
    if (last_.size() > kMaxKeys) {
        last_.clear();
        // Refilling from this call's samples keeps their baselines, so the next call does not
        // count their bytes again.
        for (const PeerSample& s : samples) last_[s.key] = {s.rx, s.tx};
    }
    return t;
}

meshnet::JsonObject trafficFields(const Traffic& t) {
    meshnet::JsonObject o;
    if (moved(t.direct)) o.raw("direct", totalsJson(t.direct));
    if (moved(t.peerRelay)) o.raw("peer_relay", totalsJson(t.peerRelay));
    if (!t.regions.empty()) {
        std::string arr = "[";
        for (const auto& [region, totals] : t.regions) {
            if (arr.size() > 1) arr += ',';
            arr += meshnet::JsonObject().str("region", region).integer("rx", totals.rx).integer("tx", totals.tx).text();
        }
        o.raw("derp", arr + "]");
    }
    return o;
}

}  // namespace mesh
