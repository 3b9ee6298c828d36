#include "epg/merge.h"

#include <algorithm>
#include <utility>

namespace epg {
namespace {

bool byStart(const Event& a, const Event& b) { return a.start < b.start; }

// Answers "does this event overlap any of a fixed set?" in O(log n): the
// set is sorted by start, and maxStop[i] is the latest stop among its
// first i + 1 events. The events that start before e.stop form a prefix;
// one of them overlaps e exactly when the latest stop in that prefix lies
// after e.start.
class OverlapIndex {
public:
    void add(const Event& e) {
        starts_.push_back(e.start);
        maxStop_.push_back(maxStop_.empty() ? e.stop : std::max(maxStop_.back(), e.stop));
    }

    bool overlapsAny(const Event& e) const {
        auto prefix = std::lower_bound(starts_.begin(), starts_.end(), e.stop) - starts_.begin();
        return prefix > 0 && maxStop_[static_cast<size_t>(prefix) - 1] > e.start;
    }

private:
    std::vector<int64_t> starts_;  // non-decreasing: events are added in start order
    std::vector<int64_t> maxStop_;
};

}  // namespace

std::vector<Event> freshEvents(const std::vector<Event>& incoming, std::string_view source) {
    std::vector<Event> kept;
    for (const Event& e : incoming)
        if (e.start > 0 && !e.title.empty()) kept.push_back(e);
    std::stable_sort(kept.begin(), kept.end(), byStart);

    // Of each run of equal starts only the last one delivered counts.
    std::vector<Event> fresh;
    fresh.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i + 1 < kept.size() && kept[i + 1].start == kept[i].start) continue;
        fresh.push_back(std::move(kept[i]));
        fresh.back().src = source == "sd" ? "sd" : "eit";
    }
    return fresh;
}

size_t mergeChannel(std::vector<Event>& channel, std::vector<Event> fresh, std::string_view source) {
    std::vector<Event> accepted;
    std::vector<Event> merged;

    if (source == "sd") {
        OverlapIndex broadcast;
        for (const Event& e : channel)
            if (e.src != "sd") broadcast.add(e);
        for (Event& e : fresh)
            if (!broadcast.overlapsAny(e)) accepted.push_back(std::move(e));
        OverlapIndex taken;
        for (const Event& e : accepted) taken.add(e);
        for (Event& e : channel)
            if (e.src != "sd" || !taken.overlapsAny(e)) merged.push_back(std::move(e));
    } else {
        accepted = std::move(fresh);
        OverlapIndex taken;
        for (const Event& e : accepted) taken.add(e);
        for (Event& e : channel)
            if (!taken.overlapsAny(e)) merged.push_back(std::move(e));
    }

    // Survivors first, so that on equal starts a survivor stays ahead.
    size_t added = accepted.size();
    merged.insert(merged.end(), std::make_move_iterator(accepted.begin()),
                  std::make_move_iterator(accepted.end()));
    std::stable_sort(merged.begin(), merged.end(), byStart);
    channel = std::move(merged);
    return added;
}

void pruneEnded(std::vector<Event>& channel, int64_t cutoff) {
    std::erase_if(channel, [cutoff](const Event& e) { return e.stop <= cutoff; });
}

}  // namespace epg
