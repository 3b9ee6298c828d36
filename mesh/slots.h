// The forwarder's connection slots: 256 in all and at most 64 per device
// (by the device's mesh address, which the node has authenticated), so one
// device that opens and holds connections cannot lock the others out. A
// connection that moves no byte in either direction for the idle time-out is
// closed, which gives its slot back. Refusals are logged as counts, not a
// line each: the first of a window is named, the rest summed when the window
// ends.
//
// Thread safety: every member may be called from any thread. Streams handed
// to `Lease::watch` are closed (never destroyed) by `sweep` under the table's
// lock, and a `Watch` unregisters its stream under the same lock, so a stream
// is never closed after its owner destroyed it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logger.h"
#include "stream.h"

namespace mesh {

class Slots {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        int total = 256;
        int perDevice = 64;
        std::chrono::milliseconds idle = std::chrono::minutes(2);
        std::chrono::milliseconds logWindow = std::chrono::seconds(10);
    };

    struct Entry;  // one connection's slot

    // Held by a connection's task for as long as it runs.
    class Lease {
    public:
        Lease(Slots& slots, std::shared_ptr<Entry> entry) : slots_(&slots), entry_(std::move(entry)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

        // Bytes moved: the connection is not idle.
        void touch(Clock::time_point now = Clock::now());

        // Registers a stream to close when the connection goes idle; the
        // stream must outlive the Watch (declare the Watch after it).
        class Watch {
        public:
            Watch(Lease& lease, meshnet::Stream& stream);
            ~Watch();
            Watch(const Watch&) = delete;
            Watch& operator=(const Watch&) = delete;

        private:
            Slots* slots_;
            std::shared_ptr<Entry> entry_;
            meshnet::Stream* stream_;
        };

    private:
        Slots* slots_;
        std::shared_ptr<Entry> entry_;
    };

    Slots(Limits limits, const meshnet::Logger& log) : limits_(limits), log_(log) {}

    // A slot for a connection from `remote` ("address:port"), or nothing
    // when the pool or the device's share is full (counted for the log).
    std::optional<Lease> acquire(const std::string& remote, Clock::time_point now = Clock::now());

    // Closes the streams of connections idle for the time-out and writes the
    // refusal summary of a window that has ended. Called once a second by
    // the accept loop's watchdog; tests call it with their own clock.
    void sweep(Clock::time_point now);

    int inUse() const;
    const Limits& limits() const { return limits_; }

private:
    struct Refusals {
        Clock::time_point windowStart{};
        bool open = false;
        uint64_t poolFull = 0, deviceFull = 0;  // after the first line of the window
    };
    void release(const std::shared_ptr<Entry>& entry);
    void refused(const std::string& remote, const std::string& device, bool poolFull, Clock::time_point now);
    void flushRefusals(Clock::time_point now);

    const Limits limits_;
    const meshnet::Logger& log_;
    mutable std::mutex mu_;  // guards everything below and the entries' stream lists
    int inUse_ = 0;
    std::map<std::string, int> perDevice_;
    std::list<std::shared_ptr<Entry>> live_;
    Refusals refusals_;
};

// The device part of "address:port" (the address itself for IPv6 in brackets).
std::string deviceOf(const std::string& remote);

}  // namespace mesh
