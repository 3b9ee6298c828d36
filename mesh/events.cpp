/*
 * Polls the node's status and turns it into JSON event lines on one descriptor. statusLoop fetches
 * a status, statusFields condenses it into members, with the list from peerPaths embedded as raw
 * JSON, and the emitter writes the finished line. Lines are built before the lock is taken, so the
 * mutex covers little more than the write.
 */
#include "events.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "addr.h"
#include "io/write_all.h"
#include "traffic.h"

namespace mesh {

std::string eventLine(std::string_view event, const Fields& fields) {
    std::string line = "{\"event\":";
    meshnet::appendJsonString(line, event);
    if (!fields.empty()) line += "," + fields.members();
    line += "}\n";
    return line;
}

// The caller must already hold mu_; taking it here would deadlock, as std::mutex is not recursive.
void Emitter::write(const std::string& line) {
    // A failure means the reader went away; there is nobody to tell.
    (void)io::writeAll(fd_, line);
}

void Emitter::emit(std::string_view event, const Fields& fields) {
    std::string line = eventLine(event, fields);
    std::lock_guard lock(mu_);
    write(line);
}

void Emitter::emitAndExit(std::string_view event, const Fields& fields, int exitCode) {
    std::string line = eventLine(event, fields);
    mu_.lock();  // never released: the process ends here
    write(line);
    ::_exit(exitCode);
}

std::vector<PathEntry> peerPaths(const meshnode::Status& status) {
    std::vector<PathEntry> out;
    for (const auto& p : status.peers) {
        if (p.addresses.empty()) continue;
        PathEntry e;
        for (const std::string& a : p.addresses) {
            // The cap counts parsed addresses, so text that fails to parse uses up no place.
            if (e.ips.size() == 4) break;
            if (auto ip = meshnet::parseIp(a)) e.ips.push_back(meshnet::ipText(meshnet::unmap(*ip)));
        }
        // The order decides: a direct address wins over a peer relay, and "derp" is left for
        // active peers that have neither.
        e.via = !p.currentAddress.empty() ? "direct" : !p.peerRelay.empty() ? "peer_relay" : p.active ? "derp" : "none";
        out.push_back(std::move(e));
    }
    auto first = [](const PathEntry& e) { return e.ips.empty() ? std::string() : e.ips.front(); };
    std::stable_sort(out.begin(), out.end(), [&](const PathEntry& a, const PathEntry& b) {
        bool an = a.via == "none", bn = b.via == "none";
        if (an != bn) return bn;
        return first(a) < first(b);
    });
    // Cutting after the sort drops the "none" entries first.
    if (out.size() > kMaxPaths) out.resize(kMaxPaths);
    return out;
}

Fields statusFields(const meshnode::Status& status) {
    int64_t online = 0;
    bool direct = false;
    for (const auto& p : status.peers) {
        online += p.online;
        direct = direct || !p.currentAddress.empty();
    }
    std::string paths = "[";
    for (const PathEntry& e : peerPaths(status)) {
        // A size above 1 means that an entry already follows the opening bracket.
        if (paths.size() > 1) paths += ',';
        paths += Fields().strings("ips", e.ips).str("via", e.via).text();
    }
    paths += "]";
    return Fields()
        .str("backend", status.backendState)
        .integer("peers", int64_t(status.peers.size()))
        .integer("online", online)
        .boolean("direct", direct)
        .str("derp", status.self ? status.self->relayRegion : "")
        .raw("paths", paths);
}

void statusLoop(meshnode::LocalClient& client, std::chrono::milliseconds interval, Emitter& emitter) {
    TrafficCounter counter;
    for (;;) {
        auto status = client.status(meshnode::Clock::now() + std::chrono::seconds(5));
        if (status) {
            emitter.emit("status", statusFields(*status.value));
            Fields traffic = trafficFields(counter.add(samplesFromStatus(*status.value)));
            if (!traffic.empty()) emitter.emit("traffic", traffic);
        }
        // The pause follows the work, so a period is the interval plus the query's time.
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace mesh
