// What the coordination channel costs: its handshakes per second on one
// core (both ends, and the server's share alone), beside the WireGuard
// handshake of the same primitives (`mesh_wg_bench handshakes`) in the same
// run; and the time from starting korvane-mesh to its "ready" event against
// a local korvane-meshctl (a fresh state directory each time, so the node
// key is made too), for both nodes. --before DIR runs the korvane-mesh and
// korvane-meshctl of another build (an older one, say) alternately with
// this build's, for a before/after figure.
//
//   mesh_control_bench [--seconds 3] [--runs 5] [--starts 15] [--before DIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "control_channel.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace meshnode::channel;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Complete handshakes per second (initiation made and read, response made
// and read, both transports split), and the server's share alone: reading
// initiations made beforehand and answering them.
std::pair<double, double> channelHandshakes(double seconds) {
    const KeyPair node = KeyPair::of(wg::generatePrivateKey()), server = KeyPair::of(wg::generatePrivateKey());
    const Key serverPublic = server.publicKey;
    long full = 0;
    auto t0 = Clock::now();
    while (secondsSince(t0) < seconds) {
        Initiator ini(node, serverPublic);
        Responder resp(server);
        std::vector<uint8_t> m0 = ini.initiation(), m1;
        if (resp.readInitiation({m0.data(), m0.size()}) != Failure::None) std::abort();
        auto st = resp.respond(m1);
        Failure f;
        auto it = ini.readResponse({m1.data(), m1.size()}, f);
        if (!st || !it) std::abort();
        ++full;
    }
    double fullRate = full / secondsSince(t0);

    std::vector<std::vector<uint8_t>> inits(512);
    for (auto& m : inits) m = Initiator(node, serverPublic).initiation();
    long served = 0;
    t0 = Clock::now();
    for (size_t k = 0; secondsSince(t0) < seconds; ++k) {
        const auto& m = inits[k % inits.size()];
        Responder resp(server);
        std::vector<uint8_t> m1;
        if (resp.readInitiation({m.data(), m.size()}) != Failure::None || !resp.respond(m1)) std::abort();
        ++served;
    }
    return {fullRate, served / secondsSince(t0)};
}

std::pair<double, double> wireguardHandshakes(const std::string& bin, double seconds) {
    tools::Process p = tools::Process::spawn({bin + "/mesh_wg_bench", "handshakes", std::to_string(seconds)},
                                             tools::Process::Options{false, true, false});
    auto line = p.readLine(int(seconds * 4000) + 10000);
    p.wait(10000);
    double full = 0, responder = 0;
    if (line) std::sscanf(line->c_str(), "%lf %lf", &full, &responder);
    return {full, responder};
}

// Seconds from spawning korvane-mesh to its "ready" line; 0 on failure.
double startToReady(const std::string& bin, const std::string& url, const std::string& kind, const std::string& dir) {
    std::string state = dir + "/state";
    shell("rm -rf '" + state + "'");
    setenv("KVMESH_AUTHKEY", "kvm-key-benchmark1", 1);
    setenv("KVMESH_NODE", kind.c_str(), 1);
    auto t0 = Clock::now();
    tools::Process mesh = tools::Process::spawn(
        {"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", bin + "/korvane-mesh", "--control", url, "--state", state,
         "--target", "127.0.0.1:9", "--send-proxy", "--listen", ":18391", "--status-every", "1h"});
    double took = 0;
    while (auto line = mesh.readLine(20000)) {
        if (line->find("\"ready\"") != std::string::npos) {
            took = secondsSince(t0);
            break;
        }
    }
    unsetenv("KVMESH_AUTHKEY");
    unsetenv("KVMESH_NODE");
    mesh.closeStdin();
    mesh.wait(5000);
    return took;
}

struct Server {
    tools::Process proc;
    std::string url;
};

Server startServer(const std::string& bin, const std::string& dir, const std::string& base) {
    std::string cfg = dir + "/control.json";
    std::ofstream(cfg) << "{\"addressBase\":\"" << base << "\",\"keys\":[\"kvm-key-benchmark1\"]}";
    Server s{tools::Process::spawn({"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", bin + "/korvane-meshctl",
                                    "--config", cfg}),
             ""};
    s.url = s.proc.readLine(10000).value_or("");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    double seconds = 3;
    int runs = 5, starts = 15;
    std::string bin = tools::selfDirectory(argv[0]), before;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seconds") seconds = std::atof(argv[i + 1]);
        if (a == "--runs") runs = std::atoi(argv[i + 1]);
        if (a == "--starts") starts = std::atoi(argv[i + 1]);
        if (a == "--before") before = argv[i + 1];
    }

    std::vector<double> full, server, wgFull, wgResponder;
    for (int r = 0; r < runs; ++r) {
        auto c = channelHandshakes(seconds);
        auto w = wireguardHandshakes(bin, seconds);
        full.push_back(c.first);
        server.push_back(c.second);
        wgFull.push_back(w.first);
        wgResponder.push_back(w.second);
        std::fprintf(stderr, "run %d: channel %.0f/%.0f, wireguard %.0f/%.0f\n", r + 1, c.first, c.second, w.first,
                     w.second);
    }
    std::printf("handshakes per second, one core (median of %d runs of %g s):\n", runs, seconds);
    std::printf("  coordination channel: both ends %.0f, server's share %.0f\n", median(full), median(server));
    std::printf("  WireGuard (reference): both ends %.0f, responder %.0f\n", median(wgFull), median(wgResponder));

    std::string dir = "/tmp/kv-mesh-control-bench-" + std::to_string(getpid());
    shell("mkdir -p '" + dir + "/now' '" + dir + "/before'");
    std::printf("korvane-mesh start to \"ready\" (median of %d starts, fresh state each):\n", starts);
    for (const std::string kind : {"standin", "wireguard"}) {
        Server now = startServer(bin, dir + "/now", kind == "standin" ? "127.64.201.2" : "100.64.0.2");
        Server old;
        if (!before.empty()) old = startServer(before, dir + "/before", kind == "standin" ? "127.64.202.2" : "100.64.0.2");
        std::vector<double> a, b;
        for (int s = 0; s < starts; ++s) {
            a.push_back(startToReady(bin, now.url, kind, dir + "/now"));
            if (!before.empty()) b.push_back(startToReady(before, old.url, kind, dir + "/before"));
        }
        std::printf("  %s node: %.1f ms", kind.c_str(), 1000 * median(a));
        if (!before.empty()) std::printf(", before: %.1f ms", 1000 * median(b));
        std::printf("\n");
    }
    shell("rm -rf '" + dir + "'");
    return 0;
}
