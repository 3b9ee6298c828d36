// Multiplex session throughput through a real `korvane-core serve`: one
// client streams a synthetic multiplex through a split (and, separately, a
// clean consumer) over loopback while reading the output concurrently.
// Beside it, a plain loopback TCP copy of the same bytes in the same chunk
// sizes, measured in the same run, is the limit. Then the round trip of a
// sync frame on an idle session.
//
//   mux_throughput [--core PATH] [--megabytes N] [--passes N] [--syncs N]
//
// Each pass measures the plain copy, the split and the clean consumer one
// after the other, so that each ratio compares figures taken under the same
// load; the summary is the median of the passes (default 3), with the CPU
// time each path costs per GB (client and service), which the load changes
// far less than the throughput. The client side is kept as lean as the
// plain copy's: one write per frame, and the output counted in place rather
// than copied out frame by frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mux/frame.h"
#include "mux_client.h"
#include "mux_core.h"
#include "process.h"
#include "ts_synthetic.h"

namespace {

constexpr size_t kChunk = 262144;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds (user and system) of this process.
double ownCpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of another process, from /proc; 0 where there is none.
double processCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    // Fields after the command name, from the state (field 3) on; utime and
    // stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t pos = at + 2;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.size() < 13) return 0;
    return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(::sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One frame, header and payload, in a single write (SIGPIPE is ignored).
bool sendFrame(int fd, uint8_t type, std::span<const uint8_t> payload) {
    uint8_t header[mux::kFrameHeader];
    mux::writeHeader(header, type, 0, uint32_t(payload.size()));
    iovec iov[2] = {{header, sizeof header}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    size_t skip = 0, total = sizeof header + payload.size();
    while (skip < total) {
        iovec part[2];
        int count = 0;
        size_t s = skip;
        for (const iovec& v : iov) {
            if (s >= v.iov_len) {
                s -= v.iov_len;
                continue;
            }
            part[count++] = {static_cast<uint8_t*>(v.iov_base) + s, v.iov_len - s};
            s = 0;
        }
        msghdr m{};
        m.msg_iov = part;
        m.msg_iovlen = size_t(count);
        ssize_t n = ::sendmsg(fd, &m, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        skip += size_t(n);
    }
    return true;
}

// Reads frames until the bye reply, counting payload bytes without keeping
// them. False when the connection ends first.
bool drainUntilBye(int fd, uint64_t& outputBytes) {
    std::vector<uint8_t> buf(1 << 20);
    size_t have = 0;      // bytes of a frame header collected so far
    uint64_t skip = 0;    // payload bytes of the current frame still to come
    uint8_t header[mux::kFrameHeader];
    for (;;) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        size_t at = 0, got = size_t(n);
        while (at < got) {
            if (skip) {
                size_t take = size_t(std::min<uint64_t>(skip, got - at));
                skip -= take;
                at += take;
                continue;
            }
            size_t take = std::min(sizeof header - have, got - at);
            std::memcpy(header + have, buf.data() + at, take);
            have += take;
            at += take;
            if (have < sizeof header) break;
            have = 0;
            if (header[0] == mux::kByeReply) return true;
            skip = mux::readLe32(header + 5);
            outputBytes += skip;
        }
    }
}

// Streams `rounds` copies of the multiplex as data frames while the main
// thread reads every frame until the bye reply. Returns MB/s of input.
double streamThrough(tools::MuxClient& c, const std::vector<uint8_t>& mux, int rounds, uint64_t& outputBytes) {
    double start = now();
    std::thread writer([&] {
        for (int r = 0; r < rounds; ++r)
            for (size_t off = 0; off < mux.size(); off += kChunk)
                if (!sendFrame(c.fd(), mux::kData, std::span(mux.data() + off, std::min(kChunk, mux.size() - off)))) return;
        sendFrame(c.fd(), mux::kBye, {});
    });
    outputBytes = 0;
    bool complete = drainUntilBye(c.fd(), outputBytes);
    writer.join();
    if (!complete) {
        std::fprintf(stderr, "the session ended before its bye reply\n");
        std::exit(1);
    }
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
    std::printf("synthetic multiplex: 8 programmes, %.1f MB x %d = %.0f MB, data frames of %zu KiB, %ld passes\n",
                double(mux.bytes.size()) / 1e6, rounds, total, kChunk / 1024, passes);

    tsbench::Core c(core);
    uint16_t sid = mux.programmes[0].number;
    // One consumer on a fresh session, streamed through once.
    auto measure = [&](const std::function<void(tools::MuxClient&)>& addConsumer, uint64_t& out) {
        tools::MuxClient s = c.openSession();
        addConsumer(s);
        return streamThrough(s, mux.bytes, rounds, out);
    };
    auto addSplit = [&](tools::MuxClient& s) {
        s.send(mux::kAddSplit, 1, mux::splitPayload(sid));
    };
    auto addClean = [&](tools::MuxClient& s) {
        // Source id 0: a root consumer.
        std::string prefs = "{\"audioLanguages\":[\"eng\"],\"subs\":true,\"sid\":" + std::to_string(sid) + "}";
        s.send(mux::kAddClean, 2, mux::cleanPayload(0, prefs));
    };

    std::vector<double> plain, split, clean, splitRatio, cleanRatio;
    // CPU seconds per GB of input, client and service together: unlike the
    // throughput, hardly changed by what else the machine runs.
    std::vector<double> plainCpu, splitCpu, cleanCpu;
    auto cpuNow = [&] { return ownCpu() + processCpu(c.process.pid()); };
    auto perGb = [&](double seconds) { return seconds / (total / 1000); };
    uint64_t splitOut = 0, cleanOut = 0;
    for (long p = 0; p < passes; ++p) {
        double cpu = cpuNow();
        plain.push_back(plainCopy(mux.bytes, rounds));
        plainCpu.push_back(perGb(cpuNow() - cpu));
        cpu = cpuNow();
        split.push_back(measure(addSplit, splitOut));
        splitCpu.push_back(perGb(cpuNow() - cpu));
        cpu = cpuNow();
        clean.push_back(measure(addClean, cleanOut));
        cleanCpu.push_back(perGb(cpuNow() - cpu));
        splitRatio.push_back(split.back() / plain.back());
        cleanRatio.push_back(clean.back() / plain.back());
        std::printf("pass %ld: plain %6.0f MB/s, split %6.0f MB/s (%5.1f%%), clean %6.0f MB/s (%5.1f%%)\n", p + 1,
                    plain.back(), split.back(), 100 * splitRatio.back(), clean.back(), 100 * cleanRatio.back());
    }
    std::printf("median of %ld passes:\n", passes);
    std::printf("%-28s %8.0f MB/s (the limit)              %5.2f CPU s/GB\n", "plain loopback TCP copy:",
                median(plain), median(plainCpu));
    std::printf("%-28s %8.0f MB/s  %5.1f%% of plain  (%3.0f MB out) %5.2f CPU s/GB\n", "split, one programme:",
                median(split), 100 * median(splitRatio), double(splitOut) / 1e6, median(splitCpu));
    std::printf("%-28s %8.0f MB/s  %5.1f%% of plain  (%3.0f MB out) %5.2f CPU s/GB\n", "clean consumer:",
                median(clean), 100 * median(cleanRatio), double(cleanOut) / 1e6, median(cleanCpu));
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
