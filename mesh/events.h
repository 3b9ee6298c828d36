// The JSON event lines on standard output: one object per line, "event"
// first, then the members in the order they were added. The emitter's lock
// keeps lines of concurrent tasks whole.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"
#include "logger.h"
#include "node.h"

namespace mesh {

using Fields = meshnet::JsonObject;

// {"event":NAME,...fields}\n
std::string eventLine(std::string_view event, const Fields& fields);

class Emitter {
public:
    explicit Emitter(int fd) : fd_(fd) {}

    void emit(std::string_view event, const Fields& fields);
    // Writes the line and ends the process with `exitCode` while still
    // holding the lock, so that no other line can follow it.
    [[noreturn]] void emitAndExit(std::string_view event, const Fields& fields, int exitCode);

private:
    void write(const std::string& line);
    std::mutex mu_;  // serialises whole lines on fd_
    int fd_;
};

struct PathEntry {
    std::vector<std::string> ips;
    std::string via;  // "direct", "peer_relay", "derp" or "none"
};

constexpr size_t kMaxPaths = 64;

// One entry per peer with a mesh address: its first 4 valid addresses
// (IPv4-mapped ones as IPv4) and how it is reached; "none" last, then by
// first address; at most kMaxPaths.
std::vector<PathEntry> peerPaths(const meshnode::Status& status);
Fields statusFields(const meshnode::Status& status);

// Emits "status" (and "traffic" when bytes moved) at once and then every
// interval, for ever; a failed status query emits nothing.
[[noreturn]] void statusLoop(meshnode::LocalClient& client, std::chrono::milliseconds interval, Emitter& emitter);

}  // namespace mesh
