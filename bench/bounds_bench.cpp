// The bounds of the scan verbs and of the guide file, through a real
// `korvane-core serve`: the worst requests of each bound beside an ordinary
// call of the same verb, each in a fresh process (so that its peak memory,
// VmHWM, is the call's own), timed from writing the request to reading the
// whole reply line.
//
// - scanNitPlan and scanCollect with a tuning object of 1 MiB (an "lnb"
//   array of numbers) repeated 31 times (the most the tuning bound lets
//   through), 241 times (just under 256 MiB of reply) and 300 times (over
//   it), beside a satellite transport with three alternatives and a scan of
//   10 multiplexes of 30 services;
// - epgOpen of sparse files of 3 GB and 8 GB (KV_BENCH_DIR, default the
//   temporary directory; sparse, so they take no disk space), beside a guide
//   of 300 channels with 300 events each.
//
// Wall and CPU time of the call (the process's run time over it, from
// /proc/PID/schedstat), and peak memory, are medians of the runs; a call
// without a reply within the time-out counts as -1 ms.
//
// With several --core options the programs take turns, run by run, so that
// a build before a change and one after it meet the same machine load.
//
//   bounds_bench [--core PATH ...] [--runs N] [--timeout SECONDS] [case ...]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_session.h"
#include "guide_doc.h"
#include "process.h"

namespace {

// Peak resident memory of a process in MiB, from /proc; -1 when unknown.
double peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return -1;
}

// CPU time a process has run, in ms, from /proc; -1 when unknown.
double cpuMs(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    schedstat >> ns;
    return ns < 0 ? -1 : ns / 1e6;
}

std::string benchDir() {
    const char* dir = std::getenv("KV_BENCH_DIR");
    return dir ? dir : std::filesystem::temp_directory_path().string();
}

// Appends pieces in order (GCC 12 at -O3 misreads chains of operator+ that
// start with a literal as overlapping copies).
void add(std::string& out, std::initializer_list<std::string_view> pieces) {
    for (std::string_view p : pieces) out += p;
}

// An "lnb" object of about 1 MiB: an array of LNB frequencies.
std::string megabyteLnb() {
    std::string lnb = R"({"lofKHz":[9750000)";
    while (lnb.size() < (1u << 20)) lnb += ",9750000";
    lnb += "]}";
    return lnb;
}

std::string nitPlan(const std::string& lnb, int copies) {
    std::string alts;
    for (int i = 1; i < copies; ++i) add(alts, {i > 1 ? "," : "", std::to_string(10700000 + 250 * i)});
    std::string params;
    add(params, {R"({"first":{"system":"dvbs2","symbolRateKsps":27500,"lnb":)", lnb,
                 R"(,"diseqc":{"port":1}},"transport":{"system":"dvbs2","freqKHz":10700000,"symbolRateKsps":27500,)"
                 R"("polarization":"V","modulation":"8psk","fec":"3/4","rolloff":0.35,"altFreqKHz":[)",
                 alts, "]}}"});
    return params;
}

// `muxes` multiplexes of `services` services each, every multiplex tuned by
// `tuning`.
std::string collect(int muxes, int services, const std::string& tuning) {
    std::string found;
    for (int m = 0; m < muxes; ++m) {
        std::string list;
        for (int s = 0; s < services; ++s) {
            const std::string sid = std::to_string(m * 100 + s + 1);
            add(list, {s ? "," : "", R"({"sid":)", sid, R"(,"name":"Service )", sid,
                       R"(","provider":"Sat","type":25,"lcn":-1,"scrambled":false,"streams":[)"
                       R"({"pid":257,"codec":"h264","kind":"video"},{"pid":258,"codec":"aac","kind":"audio"}]})"});
        }
        add(found, {m ? "," : "", R"({"si":{"mux":{"onid":1,"tsid":)", std::to_string(m + 1),
                    R"(,"networkId":1,"services":[)", list, R"(]}},"tuning":)", tuning, "}"});
    }
    std::string params;
    add(params, {R"({"found":[)", found, "]}"});
    return params;
}

const std::string kSatTuning =
    R"({"system":"dvbs2","freqKHz":10714000,"symbolRateKsps":27500,"polarization":"V","modulation":"8psk",)"
    R"("fec":"3/4","rolloff":0.35,"lnb":{"lofLowKHz":9750000,"lofHighKHz":10600000,"slofKHz":11700000},)"
    R"("diseqc":{"port":1}})";

struct Case {
    std::string name;
    std::string verb;
    std::function<std::string()> params;  // built once, before the process starts
};

// A sparse file of `bytes`, for the guide cases; its path.
std::string sparseFile(const std::string& name, off_t bytes) {
    std::string path = benchDir();
    add(path, {"/", name});
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) {
        std::fprintf(stderr, "cannot make a sparse file of %lld bytes at %s\n", static_cast<long long>(bytes),
                     path.c_str());
        std::exit(1);
    }
    ::close(fd);
    return path;
}

std::string guideFile() {
    std::string path = benchDir();
    path += "/kv-bounds-guide.json";
    const std::string guide = bench::guideDocument(300, 300);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << guide;
    std::printf("(the ordinary guide file: %zu bytes)\n", guide.size());
    return path;
}

std::string openParams(const std::string& path) {
    std::string params;
    add(params, {R"({"file":")", path, "\"}"});
    return params;
}

struct Run {
    double ms = -1;  // -1: no reply in time
    double cpuMs = -1;
    double peakMiB = -1;
    size_t replyBytes = 0;
    std::string outcome;
    std::string result;  // the result text of a success
};

Run runOnce(const std::string& core, const Case& c, const std::string& params, int timeoutMs) {
    tools::Process p = tools::Process::spawn({core, "serve"}, {true, true, false});
    tools::ClientSession session;
    p.write(session.helloLine() + "\n");
    std::optional<std::string> hello = p.readLine(10000);
    if (!hello || !session.open(*hello).sealOk) {
        std::fprintf(stderr, "%s: no reply to hello\n", core.c_str());
        std::exit(1);
    }
    std::string line = session.requestLine(c.verb, params) + "\n";
    Run r;
    const double cpuBefore = cpuMs(p.pid());
    auto start = std::chrono::steady_clock::now();
    p.write(line);
    std::optional<std::string> reply = p.readLine(timeoutMs);
    auto end = std::chrono::steady_clock::now();
    r.cpuMs = cpuMs(p.pid()) - cpuBefore;
    r.peakMiB = peakMiB(p.pid());
    if (reply) {
        r.ms = std::chrono::duration<double, std::milli>(end - start).count();
        r.replyBytes = reply->size();
        tools::ClientSession::Reply opened = session.open(*reply);
        r.outcome = !opened.sealOk ? "bad seal: " + opened.problem
                    : opened.ok    ? "ok"
                                   : opened.errorCode + " " + opened.errorMessage;
        if (opened.ok && opened.result.size() < 80) r.outcome += " " + opened.result;
        if (opened.ok) r.result = std::move(opened.result);
    } else {
        r.outcome = "no reply within " + std::to_string(timeoutMs / 1000) + " s";
    }
    p.kill(SIGKILL);
    p.wait(10000);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    tools::ignoreSigpipe();
    std::vector<std::string> cores;
    int runs = 3, timeoutSeconds = 60;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--core") && i + 1 < argc)
            cores.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc)
            timeoutSeconds = std::atoi(argv[++i]);
        else
            only.push_back(argv[i]);
    }
    if (cores.empty()) cores.push_back(tools::selfDirectory(argv[0]) + "/korvane-core");
    const std::string lnb = megabyteLnb();
    std::string bigTuning;
    add(bigTuning, {R"({"system":"dvbs2","freqKHz":10714000,"symbolRateKsps":27500,"lnb":)", lnb, "}"});
    const std::vector<Case> cases = {
        {"nit-ordinary", "scanNitPlan", [] { return nitPlan(R"({"lofLowKHz":9750000,"lofHighKHz":10600000})", 4); }},
        {"nit-1MiB-x31", "scanNitPlan", [&] { return nitPlan(lnb, 31); }},
        {"nit-1MiB-x241", "scanNitPlan", [&] { return nitPlan(lnb, 241); }},
        {"nit-1MiB-x300", "scanNitPlan", [&] { return nitPlan(lnb, 300); }},
        {"collect-ordinary", "scanCollect", [] { return collect(10, 30, kSatTuning); }},
        {"collect-1MiB-x31", "scanCollect", [&] { return collect(1, 31, bigTuning); }},
        {"collect-1MiB-x241", "scanCollect", [&] { return collect(1, 241, bigTuning); }},
        {"collect-1MiB-x300", "scanCollect", [&] { return collect(1, 300, bigTuning); }},
        {"epg-ordinary", "epgOpen", [] { return openParams(guideFile()); }},
        {"epg-sparse-3GB", "epgOpen", [] { return openParams(sparseFile("kv-bounds-3GB.json", 3000000000)); }},
        {"epg-sparse-8GB", "epgOpen", [] { return openParams(sparseFile("kv-bounds-8GB.json", 8000000000)); }},
    };
    for (size_t k = 0; k < cores.size(); ++k) std::printf("core %zu: %s\n", k + 1, cores[k].c_str());
    std::printf("medians of %d runs, a fresh process each, the cores taking turns\n", runs);
    std::printf("%-18s %4s %10s %10s %10s %12s %8s  %s\n", "case", "core", "request", "wall ms", "CPU ms", "reply bytes",
                "peak MiB", "outcome");
    for (const Case& c : cases) {
        if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
        const std::string params = c.params();
        std::vector<std::vector<double>> ms(cores.size()), cpu(cores.size()), peaks(cores.size());
        std::vector<Run> last(cores.size());
        for (int i = 0; i < runs; ++i) {
            for (size_t k = 0; k < cores.size(); ++k) {
                last[k] = runOnce(cores[k], c, params, timeoutSeconds * 1000);
                ms[k].push_back(last[k].ms);
                cpu[k].push_back(last[k].cpuMs);
                peaks[k].push_back(last[k].peakMiB);
            }
        }
        for (size_t k = 1; k < cores.size(); ++k)
            if (!last[k].result.empty() && !last[0].result.empty())
                last[k].outcome += last[k].result == last[0].result ? " (the result of core 1)" : " (NOT the result of core 1)";
        for (size_t k = 0; k < cores.size(); ++k)
            std::printf("%-18s %4zu %10zu %10.1f %10.1f %12zu %8.1f  %s\n", c.name.c_str(), k + 1, params.size(),
                        median(ms[k]), median(cpu[k]), last[k].replyBytes, median(peaks[k]), last[k].outcome.c_str());
        std::fflush(stdout);
    }
    for (const char* name : {"kv-bounds-guide.json", "kv-bounds-3GB.json", "kv-bounds-8GB.json"})
        std::filesystem::remove(std::filesystem::path(benchDir()) / name);
    return 0;
}
