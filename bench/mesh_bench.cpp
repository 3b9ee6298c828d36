// korvane-mesh against socat relaying the same traffic in the same run:
// bytes per second through one forwarded connection, connections per second
// (one after the other: connect, one byte each way, close), and the memory
// that idle forwarded connections hold. korvane-mesh runs with its stand-in
// node and korvane-meshctl, the header on (the target is on loopback); socat
// as `socat TCP-LISTEN:P,fork,reuseaddr TCP:127.0.0.1:T`.
//
// With --lockout, it measures instead what one device holding every
// connection it can costs another device: whether the other's connections
// are answered and how long each takes, beside the same connections with
// nothing held, and how many lines 10 s of refused connections write to
// standard error. --programs DIR runs the korvane-mesh and korvane-meshctl of
// another build (an older one, say) in the same run.
//
//   mesh_bench [--megabytes 1000] [--connections 2000] [--idle 200] [--runs 5]
//   mesh_bench --lockout [--programs DIR] [--runs 5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

sockaddr_in v4(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

int listenOn(const std::string& ip, int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = v4(ip, port);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1024) != 0) return -1;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int freePort(const std::string& ip) {
    int port = 0;
    int fd = listenOn(ip, port);
    close(fd);
    return port;
}

int connectFrom(const std::string& from, const std::string& to, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in f = v4(from, 0), t = v4(to, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&f), sizeof f) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The target: reads each connection to its end, then answers one byte and
// closes; a connection that starts with "I" (idle) is held until its end.
class Sink {
public:
    Sink() {
        listenFd_ = listenOn("127.0.0.1", port_);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = accept(listenFd_, nullptr, nullptr);
                if (fd < 0) return;
                std::thread([fd] {
                    std::vector<char> buf(256 * 1024);
                    for (;;) {
                        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
                        if (n <= 0) break;
                    }
                    send(fd, "k", 1, MSG_NOSIGNAL);
                    close(fd);
                }).detach();
            }
        });
        thread_.detach();
    }
    int port() const { return port_; }

private:
    int listenFd_ = -1, port_ = 0;
    std::thread thread_;
};

bool waitForListener(const std::string& from, const std::string& ip, int port) {
    for (int i = 0; i < 500; ++i) {
        int fd = connectFrom(from, ip, port);
        if (fd >= 0) {
            shutdown(fd, SHUT_WR);
            char c;
            while (recv(fd, &c, 1, 0) > 0) {
            }
            close(fd);
            return true;
        }
        usleep(20000);
    }
    return false;
}

// Seconds to push `bytes` through one connection and get the answer.
double throughputRun(const std::string& from, const std::string& ip, int port, size_t bytes) {
    std::vector<char> chunk(256 * 1024, 'x');
    int fd = connectFrom(from, ip, port);
    if (fd < 0) return -1;
    auto t0 = Clock::now();
    size_t sent = 0;
    while (sent < bytes) {
        ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    char c;
    while (recv(fd, &c, 1, 0) > 0) {
    }
    double s = secondsSince(t0);
    close(fd);
    return sent == bytes ? s : -1;
}

// Seconds for `n` connections one after another.
double connectionRun(const std::string& from, const std::string& ip, int port, int n) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        int fd = connectFrom(from, ip, port);
        if (fd < 0) return -1;
        send(fd, "c", 1, MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
        close(fd);
    }
    return secondsSince(t0);
}

// Proportional set size in KiB of a process and, with `children`, of its
// child processes (socat forks one per connection).
long pssKiB(pid_t pid, bool children) {
    long total = 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
    if (!children) return total;
    std::ifstream kids("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (long child; kids >> child;) total += pssKiB(pid_t(child), true);
    return total;
}

// Opens `n` idle forwarded connections (each with one byte through, so the
// relay is set up) and returns the growth of PSS per connection in KiB.
double idleMemory(pid_t pid, bool children, const std::string& from, const std::string& ip, int port, int n) {
    long before = pssKiB(pid, children);
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        int fd = connectFrom(from, ip, port);
        if (fd < 0) break;
        send(fd, "I", 1, MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    usleep(500000);  // let every relay settle
    long after = pssKiB(pid, children);
    for (int fd : fds) close(fd);
    usleep(300000);
    return fds.empty() ? 0 : double(after - before) / double(fds.size());
}

// Seconds per answered connection out of `n` (connect, one byte, wait for
// the answer), and how many were answered.
std::pair<double, int> answeredRun(const std::string& from, const std::string& ip, int port, int n) {
    int answered = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        int fd = connectFrom(from, ip, port);
        if (fd < 0) continue;
        send(fd, "c", 1, MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char c;
        if (recv(fd, &c, 1, 0) == 1) ++answered;
        while (recv(fd, &c, 1, 0) > 0) {
        }
        close(fd);
    }
    return {answered ? secondsSince(t0) / answered : 0, answered};
}

long peakKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

long linesOf(const std::string& path) {
    std::ifstream in(path);
    long n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string meshctlConfig(const std::string& node) {
    return "{\"addressBase\":\"" + node + "\",\"keys\":[\"kvm-key-benchmark1\"],\"peers\":[{\"name\":\"bench\","
           "\"addresses\":[\"127.64.200.7\"]}]}";
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    size_t megabytes = 1000;
    int connections = 2000, idle = 200, runs = 5;
    bool lockout = false;
    std::string bin = tools::selfDirectory(argv[0]);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--lockout") {
            lockout = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == "--programs") bin = argv[i + 1];
        if (a == "--megabytes") megabytes = std::stoul(argv[i + 1]);
        if (a == "--connections") connections = std::stoi(argv[i + 1]);
        if (a == "--idle") idle = std::stoi(argv[i + 1]);
        if (a == "--runs") runs = std::stoi(argv[i + 1]);
        ++i;
    }
    const std::string node = "127.64.200.2", peer = "127.64.200.7";
    Sink sink;

    std::string dir = "/tmp/kv-mesh-bench-" + std::to_string(getpid());
    std::string cfg = dir + ".json";
    std::ofstream(cfg) << meshctlConfig(node);
    tools::Process ctl = tools::Process::spawn({bin + "/korvane-meshctl", "--config", cfg},
                                               tools::Process::Options{true, true, false});
    auto url = ctl.readLine(10000);
    if (!url) {
        std::fprintf(stderr, "korvane-meshctl did not start\n");
        return 1;
    }
    int meshPort = freePort(node);
    setenv("KVMESH_AUTHKEY", "kvm-key-benchmark1", 1);
    setenv("KVMESH_NODE", "standin", 1);
    std::string errPath = dir + ".stderr";
    tools::Process mesh = tools::Process::spawn(
        {"/bin/sh", "-c", "exec \"$@\" 2>'" + errPath + "'", "sh", bin + "/korvane-mesh", "--control", *url, "--state", dir,
         "--target", "127.0.0.1:" + std::to_string(sink.port()), "--send-proxy", "--listen",
         ":" + std::to_string(meshPort), "--status-every", "1h"});
    unsetenv("KVMESH_AUTHKEY");
    unsetenv("KVMESH_NODE");
    for (;;) {
        auto line = mesh.readLine(20000);
        if (!line) {
            std::fprintf(stderr, "korvane-mesh did not come up\n");
            return 1;
        }
        if (line->find("\"ready\"") != std::string::npos) break;
    }
    if (lockout) {
        const std::string other = "127.64.200.8";
        if (!waitForListener(peer, node, meshPort)) return 1;
        std::vector<double> quiet, held;
        int quietAnswered = 0, heldAnswered = 0;
        long churnLines = 0, churnTries = 0;
        for (int r = 0; r < runs; ++r) {
            auto q = answeredRun(other, node, meshPort, 20);
            quiet.push_back(q.first);
            quietAnswered += q.second;
            // One device opens as many idle connections as it is let.
            std::vector<int> fds;
            for (int i = 0; i < 256; ++i)
                if (int fd = connectFrom(peer, node, meshPort); fd >= 0) fds.push_back(fd);
            usleep(300000);
            auto h = answeredRun(other, node, meshPort, 20);
            held.push_back(h.first);
            heldAnswered += h.second;
            if (r == 0) {  // 10 s of that device connecting again and again
                long before = linesOf(errPath);
                auto t0 = Clock::now();
                while (secondsSince(t0) < 10) {
                    int fd = connectFrom(peer, node, meshPort);
                    if (fd >= 0) close(fd);
                    ++churnTries;
                }
                usleep(1500000);  // the summary of the last window
                churnLines = linesOf(errPath) - before;
            }
            for (int fd : fds) close(fd);
            usleep(500000);
        }
        std::printf("runs: %d (median), programs from %s\n", runs, bin.c_str());
        std::printf("another device, nothing held: %.3f ms per connection, %d of %d answered\n",
                    1000 * median(quiet), quietAnswered, 20 * runs);
        std::printf("another device, one device holding 256: %.3f ms per answered connection, %d of %d answered\n",
                    1000 * median(held), heldAnswered, 20 * runs);
        std::printf("standard error during 10 s of refused connections: %ld lines for %ld connections\n", churnLines,
                    churnTries);
        std::printf("korvane-mesh's peak resident memory: %ld KiB\n", peakKiB(mesh.pid()));
        mesh.closeStdin();
        mesh.wait(5000);
        std::string rm = "rm -rf '" + dir + "' '" + cfg + "' '" + errPath + "'";
        return std::system(rm.c_str()) == 0 ? 0 : 1;
    }
    int socatPort = freePort("127.0.0.1");
    tools::Process socat = tools::Process::spawn(
        {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,fork,reuseaddr",
         "TCP:127.0.0.1:" + std::to_string(sink.port())},
        tools::Process::Options{true, true, false});
    if (!waitForListener(peer, node, meshPort) || !waitForListener("127.0.0.1", "127.0.0.1", socatPort)) {
        std::fprintf(stderr, "no listener\n");
        return 1;
    }

    size_t bytes = megabytes * 1000 * 1000;
    std::vector<double> meshMBs, socatMBs, meshCps, socatCps;
    for (int r = 0; r < runs; ++r) {  // alternating, so both meet the same machine
        meshMBs.push_back(double(bytes) / 1e6 / throughputRun(peer, node, meshPort, bytes));
        socatMBs.push_back(double(bytes) / 1e6 / throughputRun("127.0.0.1", "127.0.0.1", socatPort, bytes));
        meshCps.push_back(connections / connectionRun(peer, node, meshPort, connections));
        socatCps.push_back(connections / connectionRun("127.0.0.1", "127.0.0.1", socatPort, connections));
    }
    double meshIdle = idleMemory(mesh.pid(), false, peer, node, meshPort, idle);
    double socatIdle = idleMemory(socat.pid(), true, "127.0.0.1", "127.0.0.1", socatPort, idle);

    std::printf("runs: %d (median), %zu MB per throughput run, %d connections per rate run, %d idle connections\n",
                runs, megabytes, connections, idle);
    std::printf("%-34s %12s %12s %8s\n", "", "korvane-mesh", "socat", "ratio");
    std::printf("%-34s %12.0f %12.0f %7.0f%%\n", "throughput, MB/s", median(meshMBs), median(socatMBs),
                100 * median(meshMBs) / median(socatMBs));
    std::printf("%-34s %12.0f %12.0f %7.0f%%\n", "connections/s, one after another", median(meshCps),
                median(socatCps), 100 * median(meshCps) / median(socatCps));
    std::printf("%-34s %12.1f %12.1f\n", "memory per idle connection, KiB", meshIdle, socatIdle);
    std::printf("each run, MB/s mesh/socat:");
    for (int r = 0; r < runs; ++r) std::printf(" %.0f/%.0f", meshMBs[size_t(r)], socatMBs[size_t(r)]);
    std::printf("\neach run, conn/s mesh/socat:");
    for (int r = 0; r < runs; ++r) std::printf(" %.0f/%.0f", meshCps[size_t(r)], socatCps[size_t(r)]);
    std::printf("\n");

    socat.kill(SIGTERM);
    mesh.closeStdin();
    mesh.wait(5000);
    std::string rm = "rm -rf '" + dir + "' '" + cfg + "' '" + errPath + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
