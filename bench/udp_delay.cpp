// A path with delay for bench/mesh_wg.sh, since the kernel here has no
// netem: forwards UDP datagrams between the clients of a local port and one
// upstream address, holding each one DELAY_MS in either direction.
//
//   udp_delay PORT UPSTREAM_IP:PORT DELAY_MS
//
// Replies from upstream go to the client that sent last. Meant to run at
// real-time priority (chrt), where it keeps its jitter well under a
// millisecond; on SIGINT or SIGTERM it prints what it forwarded and dropped
// to standard error and ends. At most 64 MiB wait in each direction (more
// is dropped and counted).
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "addr.h"
#include "udp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxQueued = 64u << 20;
constexpr int kSocketBuffer = 8 << 20;
constexpr int kBatch = 64;

std::atomic<bool> stop{false};

struct Datagram {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

struct Direction {
    std::deque<Datagram> queue;
    size_t queued = 0;
    uint64_t forwarded = 0, dropped = 0;

    void push(Clock::time_point due, const uint8_t* data, size_t len) {
        if (queued + len > kMaxQueued) {
            ++dropped;
            return;
        }
        queued += len;
        queue.push_back({due, std::vector<uint8_t>(data, data + len)});
    }

    // Sends what is due; the time of the next one, or max() when none waits.
    template <typename Send>
    Clock::time_point flush(Clock::time_point now, Send send) {
        while (!queue.empty() && queue.front().due <= now) {
            send(queue.front().bytes);
            queued -= queue.front().bytes.size();
            queue.pop_front();
            ++forwarded;
        }
        return queue.empty() ? Clock::time_point::max() : queue.front().due;
    }
};

// Past the usual limit of socket buffers where the process may (root).
void bigBuffers(int fd) {
    int size = kSocketBuffer;
#ifdef SO_RCVBUFFORCE
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
#endif
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
#ifdef SO_SNDBUFFORCE
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
#endif
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace

int main(int argc, char** argv) {
    auto port = argc == 4 ? meshnet::parsePort(argv[1]) : std::nullopt;
    auto upstream = argc == 4 ? meshnet::parseAddrPort(argv[2]) : std::nullopt;
    long delayMs = argc == 4 ? std::atol(argv[3]) : -1;
    if (!port || !upstream || delayMs < 0) {
        std::fprintf(stderr, "usage: udp_delay PORT UPSTREAM_IP:PORT DELAY_MS\n");
        return 2;
    }
    const auto delay = std::chrono::milliseconds(delayMs);
    meshnet::UdpSocket front, back;
    for (auto [socket, p] : {std::pair{&front, *port}, std::pair{&back, uint16_t(0)}}) {
        if (std::string e = socket->open(p); !e.empty()) {
            std::fprintf(stderr, "udp_delay: %s\n", e.c_str());
            return 1;
        }
        bigBuffers(socket->fd());
    }
    struct sigaction sa {};
    sa.sa_handler = [](int) { stop = true; };
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);

    Direction up, down;  // client to upstream, and back
    std::optional<meshnet::AddrPort> client;
    std::vector<uint8_t> buf(65536);
    Clock::time_point next = Clock::time_point::max();
    while (!stop) {
        pollfd fds[2] = {{front.fd(), POLLIN, 0}, {back.fd(), POLLIN, 0}};
        timespec wait{1, 0};
        if (next != Clock::time_point::max()) {
            auto ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now()).count());
            wait = {time_t(ns / 1000000000), long(ns % 1000000000)};
        }
        if (ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR) break;
        Clock::time_point now = Clock::now();
        meshnet::AddrPort from;
        for (int i = 0; i < kBatch; ++i) {
            long n = front.receive(buf.data(), buf.size(), from);
            if (n < 0) break;
            client = from;
            up.push(now + delay, buf.data(), size_t(n));
        }
        for (int i = 0; i < kBatch; ++i) {
            long n = back.receive(buf.data(), buf.size(), from);
            if (n < 0) break;
            if (from.port != upstream->port || !(from.ip == upstream->ip)) continue;
            down.push(now + delay, buf.data(), size_t(n));
        }
        now = Clock::now();
        next = std::min(up.flush(now, [&](const std::vector<uint8_t>& d) { back.sendTo(*upstream, d); }),
                        down.flush(now, [&](const std::vector<uint8_t>& d) {
                            if (client) front.sendTo(*client, d);
                        }));
    }
    std::fprintf(stderr, "udp_delay: forwarded %llu up, %llu down; dropped %llu up, %llu down\n",
                 (unsigned long long)up.forwarded, (unsigned long long)down.forwarded, (unsigned long long)up.dropped,
                 (unsigned long long)down.dropped);
    return 0;
}
