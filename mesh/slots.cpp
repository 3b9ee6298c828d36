/*
 * Hands out a bounded number of connection slots and takes them back. A successful acquire puts an
 * entry on live_ and raises both the total and the device's count; the Lease it returns undoes
 * this through release when it is destroyed or overwritten. In between, touch stamps the entry
 * without taking the lock, Watch objects list the streams to close, and sweep compares the stamp
 * with the idle limit. Closing the streams does not free the slot by itself: the counts drop only
 * when the lease goes.
 */
#include "slots.h"

#include <algorithm>

namespace mesh {

struct Slots::Entry {
    std::string remote, device;
    std::atomic<int64_t> lastActive{0};  // Clock ticks
    std::vector<meshnet::Stream*> streams;  // guarded by Slots::mu_
    // Set by sweep and not reset, so an entry is closed and logged once.
    bool idleClosed = false;                // guarded by Slots::mu_
    // The entry's own place in live_, so release can erase it without a search; list iterators
    // stay valid while other entries come and go.
    std::list<std::shared_ptr<Entry>>::iterator self;
};

namespace {

int64_t ticks(Slots::Clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

std::string deviceOf(const std::string& remote) {
    if (!remote.empty() && remote.front() == '[') {
        size_t close = remote.find(']');
        return close == std::string::npos ? remote : remote.substr(1, close - 1);
    }
    size_t colon = remote.rfind(':');
    return colon == std::string::npos ? remote : remote.substr(0, colon);
}

Slots::Lease::~Lease() {
    // A moved-from lease holds a null entry_, so each slot is released once.
    if (entry_) slots_->release(entry_);
}

Slots::Lease& Slots::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The slot held so far goes back first; otherwise it would stay counted with no lease left
        // to release it.
        if (entry_) slots_->release(entry_);
        slots_ = other.slots_;
        entry_ = std::move(other.entry_);
    }
    return *this;
}

// Needs a lease that still holds its entry, not a moved-from one. Relaxed order is enough because
// no other data is published through the stamp.
void Slots::Lease::touch(Clock::time_point now) { entry_->lastActive.store(ticks(now), std::memory_order_relaxed); }

Slots::Lease::Watch::Watch(Lease& lease, meshnet::Stream& stream)
    : slots_(lease.slots_), entry_(lease.entry_), stream_(&stream) {
    std::lock_guard lock(slots_->mu_);
    entry_->streams.push_back(stream_);
    // Gone idle before this stream was known: it must not outlive the rest.
    if (entry_->idleClosed) stream_->close();
}

Slots::Lease::Watch::~Watch() {
    std::lock_guard lock(slots_->mu_);
    auto& s = entry_->streams;
    s.erase(std::remove(s.begin(), s.end(), stream_), s.end());
}

std::optional<Slots::Lease> Slots::acquire(const std::string& remote, Clock::time_point now) {
    std::string device = deviceOf(remote);
    std::lock_guard lock(mu_);
    // Creates a zero count for a device not seen before; the refusal path below has to remove it
    // again, or refused devices would pile up in the map.
    int& mine = perDevice_[device];
    bool poolFull = inUse_ >= limits_.total;
    if (poolFull || mine >= limits_.perDevice) {
        if (mine == 0) perDevice_.erase(device);
        refused(remote, device, poolFull, now);
        return std::nullopt;
    }
    ++mine;
    ++inUse_;
    auto e = std::make_shared<Entry>();
    e->remote = remote;
    e->device = std::move(device);
    e->lastActive.store(ticks(now), std::memory_order_relaxed);
    live_.push_front(e);
    // Must be set before the lease leaves this function, since release erases through it.
    e->self = live_.begin();
    return Lease(*this, std::move(e));
}

void Slots::release(const std::shared_ptr<Entry>& e) {
    std::lock_guard lock(mu_);
    live_.erase(e->self);
    --inUse_;
    auto it = perDevice_.find(e->device);
    // A count that falls from 1 to 0 is erased, so the map holds just the devices with a live
    // slot.
    if (it != perDevice_.end() && --it->second <= 0) perDevice_.erase(it);
}

void Slots::sweep(Clock::time_point now) {
    // Collected under the lock and logged after it, so that writing these lines does not hold up
    // acquire and release.
    std::vector<std::string> closed;
    {
        std::lock_guard lock(mu_);
        for (auto& e : live_) {
            if (e->idleClosed) continue;
            auto last = Clock::time_point(Clock::duration(e->lastActive.load(std::memory_order_relaxed)));
            // With the default two minutes, 119 seconds of quiet pass and 120 close. A stamp newer
            // than now gives a negative difference and counts as active.
            if (now - last < limits_.idle) continue;
            e->idleClosed = true;
            for (meshnet::Stream* s : e->streams) s->close();
            closed.push_back(e->remote);
        }
        flushRefusals(now);
    }
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.idle);
    for (const std::string& remote : closed)
        log_.log("connection from " + remote + " closed: no bytes moved for " + meshnet::durationText(idle));
}

int Slots::inUse() const {
    std::lock_guard lock(mu_);
    return inUse_;
}

// Under mu_.
void Slots::refused(const std::string& remote, const std::string& device, bool poolFull, Clock::time_point now) {
    // Ends an expired window first, so that this refusal opens a new one and is named instead of
    // being added to the old counts.
    flushRefusals(now);
    if (refusals_.open) {
        ++(poolFull ? refusals_.poolFull : refusals_.deviceFull);
        return;
    }
    // The counts start at zero because the refusal logged here is not among them: five refusals in
    // a window give one named line and then "4 more".
    refusals_ = Refusals{now, true, 0, 0};
    if (poolFull)
        log_.log("connection from " + remote + " refused: " + std::to_string(limits_.total) + " already open");
    else
        log_.log("connection from " + remote + " refused: device " + device + " already holds " +
                 std::to_string(limits_.perDevice) + " connections");
}

// Under mu_. Ends the refusal window once it has lasted logWindow, with one
// line for the refusals after its first.
void Slots::flushRefusals(Clock::time_point now) {
    if (!refusals_.open || now - refusals_.windowStart < limits_.logWindow) return;
    uint64_t more = refusals_.poolFull + refusals_.deviceFull;
    if (more > 0) {
        auto window = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.logWindow);
        log_.log(std::to_string(more) + " more connections refused in " + meshnet::durationText(window) + ": " +
                 std::to_string(refusals_.poolFull) + " with " + std::to_string(limits_.total) + " already open, " +
                 std::to_string(refusals_.deviceFull) + " over their device's share of " +
                 std::to_string(limits_.perDevice));
    }
    refusals_ = Refusals{};
}

}  // namespace mesh
