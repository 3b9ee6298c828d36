// Authenticated ping requests per second through a real `korvane-core
// serve`: a writer thread sends pre-sealed requests while the main thread
// reads and checks the replies. Then the round-trip latency of one request
// at a time (median and p99).
//
//   ping_throughput [--core PATH] [--requests N] [--latency N]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "process.h"

namespace {

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    tools::ignoreSigpipe();
    std::string core = tools::selfDirectory(argv[0]) + "/korvane-core";
    long requests = 500000, latencyRounds = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--core")) core = argv[i + 1];
        else if (!std::strcmp(argv[i], "--requests")) requests = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--latency")) latencyRounds = std::atol(argv[i + 1]);
    }

    tools::Process p = tools::Process::spawn({core, "serve"}, {true, true, false});
    tools::ClientSession session;
    p.write(session.helloLine() + "\n");
    auto hello = p.readLine(10000);
    if (!hello || !session.open(*hello).sealOk) {
        std::fprintf(stderr, "handshake failed\n");
        return 1;
    }

    // Pre-seal every request so the measurement is the service, not us.
    std::string batch;
    for (long i = 0; i < requests; ++i) batch += session.requestLine("ping", "") + "\n";

    double t0 = nowSeconds();
    std::thread writer([&] { p.write(batch); });
    long good = 0;
    for (long i = 0; i < requests; ++i) {
        auto line = p.readLine(30000);
        if (!line) break;
        auto r = session.open(*line);
        good += r.sealOk && r.ok;
    }
    double elapsed = nowSeconds() - t0;
    writer.join();
    if (good != requests) {
        std::fprintf(stderr, "only %ld of %ld replies verified\n", good, requests);
        return 1;
    }
    std::printf("pipelined: %ld authenticated pings in %.3f s = %.0f requests/s\n", requests, elapsed,
                double(requests) / elapsed);

    std::vector<double> rtt;
    rtt.reserve(size_t(latencyRounds));
    for (long i = 0; i < latencyRounds; ++i) {
        std::string line = session.requestLine("ping", "") + "\n";
        double s = nowSeconds();
        p.write(line);
        auto reply = p.readLine(10000);
        rtt.push_back((nowSeconds() - s) * 1e6);
        if (!reply || !session.open(*reply).sealOk) return 1;
    }
    std::sort(rtt.begin(), rtt.end());
    std::printf("round trip of one request: median %.1f us, p99 %.1f us (%ld rounds)\n", rtt[rtt.size() / 2],
                rtt[rtt.size() * 99 / 100], latencyRounds);
    p.closeStdin();
    p.wait(10000);
    return 0;
}
