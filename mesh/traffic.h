// Turns the node's cumulative per-peer byte counters into per-interval
// totals by path kind: direct, peer relay, or the relay region that
// carries the traffic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "json_text.h"
#include "node.h"

namespace mesh {

struct PeerSample {
    std::string key;
    int64_t rx = 0, tx = 0;  // cumulative
    bool direct = false;
    bool peerRelay = false;
    std::string region;
};

std::vector<PeerSample> samplesFromStatus(const meshnode::Status& status);

struct RegionTotals {  // "rt"
    int64_t rx = 0, tx = 0;
};

struct Traffic {
    RegionTotals direct, peerRelay;
    std::map<std::string, RegionTotals> regions;  // sorted, so lines are stable
};

// The members of a "traffic" event; empty when there is nothing to report.
meshnet::JsonObject trafficFields(const Traffic& t);

class TrafficCounter {
public:
    // Keys remembered at most; beyond, only the latest call's keys are kept.
    static constexpr size_t kMaxKeys = 4096;

    Traffic add(const std::vector<PeerSample>& samples);
    size_t size() const { return last_.size(); }

private:
    std::unordered_map<std::string, std::pair<int64_t, int64_t>> last_;
};

}  // namespace mesh
