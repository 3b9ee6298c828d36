// Helpers of bench/mesh_wg.sh, which measures one TCP stream through
// korvane-mesh's WireGuard node beside wireguard-go to wireguard-go:
//
//   mesh_wg_bench sink PORT [IP]        reads each connection to its end,
//                                       then answers one byte and closes
//   mesh_wg_bench send IP PORT MBYTES   sends MBYTES MiB, half-closes, waits
//                                       for the byte; prints MB/s
//   mesh_wg_bench handshakes SECONDS    complete handshakes per second on
//                                       one core, both ends, and what the
//                                       responder alone manages
//   mesh_wg_bench rtt IP PORT COUNT     the median time of COUNT TCP
//                                       connects (SYN to SYN-ACK), in ms
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cookie.h"
#include "noise.h"

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in v4(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Serves every connection on a thread of its own, so several streams can run at once. It returns
// only when bind or listen fails; otherwise it runs until the process is killed.
int sink(int port, const char* ip) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Set before bind, so that a new sink can take the port while connections of an earlier run
    // are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = v4(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        std::perror("sink");
        return 1;
    }
    // Printed only once listen has succeeded, so whoever waits for this line can connect at once.
    // The flush matters because stdout into a pipe is buffered and this process does not exit by
    // itself.
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        std::thread([c] {
            std::vector<char> buf(1 << 20);
            // Ends when the sender half-closes, so the byte sent next tells it that the whole
            // stream was read here, not merely queued in a socket buffer.
            while (recv(c, buf.data(), buf.size(), 0) > 0) {
            }
            send(c, "k", 1, MSG_NOSIGNAL);
            close(c);
        }).detach();
    }
}

// The clock starts after the connect and stops at the sink's byte, so the figure leaves out
// connection setup but includes draining whatever the socket buffers still held.
int sendStream(const char* ip, int port, long megabytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = v4(ip, port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        return 1;
    }
    std::vector<char> buf(1 << 20, 'x');
    auto start = Clock::now();
    for (long i = 0; i < megabytes; ++i)
        for (size_t done = 0; done < buf.size();) {
            // A send may take only part of the buffer, so the rest is offered again from where it
            // stopped.
            ssize_t n = send(fd, buf.data() + done, buf.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                std::perror("send");
                return 1;
            }
            done += size_t(n);
        }
    // Ends the sink's read loop while leaving this side able to receive. Without it both ends
    // would wait for each other forever.
    shutdown(fd, SHUT_WR);
    char k;
    if (recv(fd, &k, 1, 0) != 1) {
        std::fprintf(stderr, "the sink did not confirm\n");
        return 1;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Counts in MiB but prints decimal megabytes: 100 MiB in one second gives 104.9.
    std::printf("%.1f\n", double(megabytes) * (1 << 20) / seconds / 1e6);
    return 0;
}

// A blocking connect returns when the SYN-ACK arrives, so each sample is about one round trip. The
// count must be positive, which main checks, because the median indexes the samples.
int roundTrip(const char* ip, int port, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = v4(ip, port);
        auto start = Clock::now();
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("connect");
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        close(fd);
        // Spaces the connects out; the pause lies outside the timed part.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::sort(ms.begin(), ms.end());
    // With an even count this is the upper of the two middle values: of 4 samples, the third
    // smallest.
    std::printf("%.1f\n", ms[ms.size() / 2]);
    return 0;
}

wg::Identity identity() {
    wg::Identity id;
    id.privateKey = wg::generatePrivateKey();
    id.publicKey = wg::publicKeyOf(id.privateKey);
    return id;
}

int handshakes(double seconds) {
    wg::Identity i = identity(), r = identity();
    wg::Key ssI, ssR;
    // Both calls yield the same static shared secret, one from each side. Done once here, they
    // stay out of both timed loops.
    wg::dh(ssI, i.privateKey, r.publicKey);
    wg::dh(ssR, r.privateKey, i.publicKey);
    // Each jar is keyed with the receiver's public key and pairs with that receiver's checker:
    // jarI with checkR, jarR with checkI. Mixing them up makes mac1Valid fail and ends the run
    // with 1.
    wg::CookieJar jarI(r.publicKey), jarR(i.publicKey);
    wg::CookieChecker checkR(r.publicKey), checkI(i.publicKey);
    // There is a single peer, so the key passed in is ignored and no lookup cost enters the
    // figures.
    auto peerOf = [&](const wg::Key&) { return std::optional<wg::Key>(ssR); };
    wg::Time t0 = wg::Clock::now();

    // Both ends, as a pair of devices would do them, macs included.
    long full = 0;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        wg::Initiation init;
        wg::InitiatorState st;
        wg::createInitiation(init, st, i, r.publicKey, ssI, 1, wg::tai64n(std::chrono::system_clock::now()));
        auto bytes = wg::encode(init);
        // The macs cover the encoded bytes, so they can only be added after encoding.
        jarI.addMacs(bytes, t0);
        if (!checkR.mac1Valid(bytes)) return 1;
        auto in = wg::consumeInitiation(*wg::parseInitiation(bytes), r, peerOf);
        wg::Response resp;
        wg::SessionKeys kr, ki;
        wg::createResponse(resp, kr, *in, {}, 2);
        auto rb = wg::encode(resp);
        jarR.addMacs(rb, t0);
        // Needs the st that createInitiation filled in this same pass; a handshake counts only
        // once the initiator has accepted the response.
        if (!checkI.mac1Valid(rb) || !wg::consumeResponse(*wg::parseResponse(rb), ki, st, i, {})) return 1;
        ++full;
    }

    // The responder's share, for initiations made beforehand.
    std::vector<std::array<uint8_t, wg::kInitiationSize>> inits(512);
    // The initiator states are dropped, since nobody reads the responses in the loop below. The
    // deadline is set again only after this, so making the messages is not timed.
    for (auto& b : inits) {
        wg::Initiation init;
        wg::InitiatorState st;
        wg::createInitiation(init, st, i, r.publicKey, ssI, 1, wg::tai64n(std::chrono::system_clock::now()));
        b = wg::encode(init);
        jarI.addMacs(b, t0);
    }
    long responder = 0;
    end = Clock::now() + std::chrono::duration<double>(seconds);
    for (size_t k = 0; Clock::now() < end; ++k) {
        // The 512 messages are used in rotation for however long the loop runs: pass 512 takes
        // message 0 again.
        const auto& b = inits[k % inits.size()];
        if (!checkR.mac1Valid(b)) return 1;
        auto in = wg::consumeInitiation(*wg::parseInitiation(b), r, peerOf);
        wg::Response resp;
        wg::SessionKeys kr;
        wg::createResponse(resp, kr, *in, {}, 2);
        auto rb = wg::encode(resp);
        jarR.addMacs(rb, t0);
        ++responder;
    }
    // mesh_control_bench parses this line as two numbers, both ends first, then the responder. The
    // rates divide by the requested time, which the last pass can overrun by at most one
    // handshake.
    std::printf("%.0f %.0f\n", double(full) / seconds, double(responder) / seconds);
    return 0;
}

}  // namespace

// Exits with 2 for an unknown command or wrong arguments, and with 1 when a measurement itself
// fails.
int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "sink" && argc >= 3) return sink(std::atoi(argv[2]), argc > 3 ? argv[3] : "0.0.0.0");
    if (cmd == "send" && argc == 5) return sendStream(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
    if (cmd == "handshakes" && argc == 3) return handshakes(std::atof(argv[2]));
    if (cmd == "rtt" && argc == 5 && std::atoi(argv[4]) > 0)
        return roundTrip(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr,
                 "usage: mesh_wg_bench sink PORT [IP] | send IP PORT MBYTES | handshakes SECONDS | rtt IP PORT COUNT\n");
    return 2;
}
