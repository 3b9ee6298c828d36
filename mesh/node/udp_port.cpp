/*
 * Chooses the UDP port in a fixed order: the environment variable, then the remembered file, then
 * whatever free port the system gives. A named port goes through a short retry loop, while a free
 * one is opened once. The file is written only when none existed, after the socket is open and its
 * real port known.
 */
#include "udp_port.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "addr.h"
#include "files.h"
#include "socket.h"
#include "wg_node.h"

namespace meshnode {

namespace {

using namespace std::chrono_literals;

// A node that restarts may find its own previous process still closing the
// socket: the port is tried again for this long before it counts as taken.
constexpr auto kTakenFor = 3s;
constexpr auto kRetryEvery = 100ms;

// Only EADDRINUSE is retried; other errors return at once. The deadline is checked after an
// attempt, so the port is tried at least once.
std::string openRetrying(meshnet::UdpSocket& udp, uint16_t port) {
    auto until = std::chrono::steady_clock::now() + kTakenFor;
    for (;;) {
        std::string e = udp.open(port);
        if (e.empty() || udp.openErrno() != EADDRINUSE || std::chrono::steady_clock::now() >= until) return e;
        std::this_thread::sleep_for(kRetryEvery);
    }
}

// Returns a view into the caller's text, which has to outlive it. It lets "51820\n" parse as
// 51820.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string openKeptUdpPort(const std::string& stateDir, meshnet::UdpSocket& udp, const LogFn& warn) {
    const std::string path = stateDir + "/" + kUdpPortFile;
    std::string text;
    int readErr = meshnet::readSmallFile(path, 16, text);
    // A missing file is normal on a first start. Other read errors stop the start, even with the
    // variable set, rather than silently giving up the remembered port.
    if (readErr && readErr != ENOENT) return "udp port file " + path + ": " + meshnet::errnoText(readErr);

    // A variable that is set but empty counts as unset.
    if (const char* v = std::getenv(kUdpPortEnv); v && *v) {
        auto port = meshnet::parsePort(v);
        if (!port) return std::string(kUdpPortEnv) + "=" + meshnet::quote(v) + ": not a port number";
        if (std::string e = openRetrying(udp, *port); !e.empty()) return e + " (the port of " + kUdpPortEnv + ")";
    } else if (readErr == 0) {
        auto port = meshnet::parsePort(trimmed(text));
        // Zero is refused because opening port 0 would take a random port.
        if (!port || *port == 0)
            return "udp port file " + path + ": not a port number (remove it to take a free port; devices " +
                   "enrolled with this node's old port then need a new configuration)";
        if (std::string e = openRetrying(udp, *port); !e.empty()) {
            std::string p = std::to_string(*port);
            if (udp.openErrno() != EADDRINUSE) return e;
            return "udp port " + p + " is taken by another program. This node keeps its port (remembered in " +
                   path + ") so that devices with a fixed configuration reach it again: stop the program " +
                   "that holds it (lsof -nP -iUDP:" + p + " shows which), or set " + kUdpPortEnv +
                   " to another port for this start, or remove " + path +
                   " to take a new port for good (devices enrolled for port " + p + " then need a new configuration)";
        }
        return "";
    } else if (std::string e = udp.open(0); !e.empty()) {
        return e;
    }
    // Reached with a port from the variable or a free one. With the variable at 4000 and no file,
    // 4000 is remembered; with a file holding 5000, the file stays and the next start without the
    // variable uses 5000.
    if (readErr == ENOENT) {
        std::string e = meshnet::writePrivateFile(path, std::to_string(udp.port()) + "\n");
        // Failing to save does not fail the start, since the socket already works.
        if (!e.empty() && warn)
            warn("warning: cannot remember udp port " + std::to_string(udp.port()) + " (" + e +
                 "); the next start may take another port, and devices with a fixed configuration would lose this node");
    }
    return "";
}

}  // namespace meshnode
