// Multiplex session throughput through a real `korvane-core serve`: one
// client streams a synthetic multiplex through a split (and, separately, a
// clean consumer) over loopback while reading the output concurrently.
// Beside it, a plain loopback TCP copy of the same bytes in the same chunk
// sizes, measured in the same run, is the limit. Then the round trip of a
// sync frame on an idle session.
//
//   mux_throughput [--core PATH] [--megabytes N] [--passes N] [--syncs N]
//
// Each throughput is the best of N passes (default 3): this is a shared
// machine, and the best pass is the one least disturbed by others.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mux_client.h"
#include "mux_core.h"
#include "process.h"
#include "ts_synthetic.h"

namespace {

constexpr size_t kChunk = 262144;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Streams `rounds` copies of the multiplex as data frames while the main
// thread reads every frame until the bye reply. Returns MB/s of input.
double streamThrough(tools::MuxClient& c, const std::vector<uint8_t>& mux, int rounds, uint64_t& outputBytes) {
    double start = now();
    std::thread writer([&] {
        for (int r = 0; r < rounds; ++r)
            for (size_t off = 0; off < mux.size(); off += kChunk)
                c.send(mux::kData, 0, std::span<const uint8_t>(mux.data() + off, std::min(kChunk, mux.size() - off)));
        c.send(mux::kBye, 0);
    });
    outputBytes = 0;
    for (;;) {
        auto f = c.read(60000);
        if (!f || f->type == mux::kByeReply) break;
        outputBytes += f->payload.size();
    }
    writer.join();
    return double(mux.size()) * rounds / 1e6 / (now() - start);
}

// The same bytes over a plain loopback TCP connection, read and discarded.
double plainCopy(const std::vector<uint8_t>& mux, int rounds) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    tools::MuxClient client;
    client.connect(ntohs(addr.sin_port));
    int server = ::accept(listener, nullptr, nullptr);
    int size = 1 << 20;
    ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    double start = now();
    std::thread writer([&] {
        for (int r = 0; r < rounds; ++r)
            for (size_t off = 0; off < mux.size(); off += kChunk)
                client.sendRaw(std::span<const uint8_t>(mux.data() + off, std::min(kChunk, mux.size() - off)));
        client.shutdownSend();
    });
    std::vector<uint8_t> buf(kChunk);
    while (::recv(server, buf.data(), buf.size(), 0) > 0) {
    }
    writer.join();
    double mbs = double(mux.size()) * rounds / 1e6 / (now() - start);
    ::close(server);
    ::close(listener);
    return mbs;
}

}  // namespace

int main(int argc, char** argv) {
    tools::ignoreSigpipe();
    std::string core = tools::selfDirectory(argv[0]) + "/korvane-core";
    long megabytes = 1000, syncs = 5000, passes = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--core")) core = argv[i + 1];
        else if (!std::strcmp(argv[i], "--megabytes")) megabytes = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--syncs")) syncs = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--passes")) passes = std::max(1L, std::atol(argv[i + 1]));
    }
    tsbench::SyntheticMux mux = tsbench::makeSyntheticMux(8, 50u << 20);
    int rounds = std::max<int>(1, int(megabytes * 1000000 / long(mux.bytes.size())));
    double total = double(mux.bytes.size()) * rounds / 1e6;
    std::printf("synthetic multiplex: 8 programmes, %.1f MB x %d = %.0f MB, data frames of %zu KiB, best of %ld\n",
                double(mux.bytes.size()) / 1e6, rounds, total, kChunk / 1024, passes);

    double plain = 0;
    for (long p = 0; p < passes; ++p) plain = std::max(plain, plainCopy(mux.bytes, rounds));
    std::printf("%-28s %8.0f MB/s (the limit)\n", "plain loopback TCP copy:", plain);

    tsbench::Core c(core);
    uint16_t sid = mux.programmes[0].number;
    // Best of the passes, each on a fresh session set up by `addConsumer`.
    auto measure = [&](const char* label, const std::function<void(tools::MuxClient&)>& addConsumer) {
        uint64_t out = 0;
        double mbs = 0;
        for (long pass = 0; pass < passes; ++pass) {
            tools::MuxClient s = c.openSession();
            addConsumer(s);
            mbs = std::max(mbs, streamThrough(s, mux.bytes, rounds, out));
        }
        std::printf("%-28s %8.0f MB/s  %5.1f%% of plain  (%.0f MB out)\n", label, mbs, 100 * mbs / plain,
                    double(out) / 1e6);
    };
    measure("split, one programme:", [&](tools::MuxClient& s) {
        s.send(mux::kAddSplit, 1, mux::splitPayload(sid));
    });
    measure("clean consumer:", [&](tools::MuxClient& s) {
        // Source id 0: a root consumer.
        std::string prefs = "{\"audioLanguages\":[\"eng\"],\"subs\":true,\"sid\":" + std::to_string(sid) + "}";
        s.send(mux::kAddClean, 2, mux::cleanPayload(0, prefs));
    });
    {
        tools::MuxClient s = c.openSession();
        std::vector<double> rtt;
        for (long i = 0; i < syncs; ++i) {
            double t = now();
            s.send(mux::kSync, uint32_t(i));
            auto f = s.read(10000);
            if (!f || f->type != mux::kSyncReply) return 1;
            rtt.push_back((now() - t) * 1e6);
        }
        std::sort(rtt.begin(), rtt.end());
        std::printf("sync round trip, idle session: median %.1f us, p99 %.1f us (%ld frames)\n", rtt[rtt.size() / 2],
                    rtt[rtt.size() * 99 / 100], syncs);
    }
    c.process.closeStdin();
    c.process.wait(10000);
    return 0;
}
