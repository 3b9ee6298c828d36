// Throughput of the stream consumers on a synthetic multiplex of 8
// programmes, fed in 64 KiB chunks as a multiplex session feeds them, beside
// ffmpeg extracting the same programme from the same file as the reference.
//
//   ts_throughput [--mb N] [--chunk BYTES] [--passes N] [--no-ffmpeg] [--keep]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "process.h"
#include "ts/clean_stream.h"
#include "ts/pid_tap.h"
#include "ts/program_split.h"
#include "ts_synthetic.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sizes in megabytes are decimal, 1000000 bytes, while the chunk is in plain bytes.
struct Options {
    size_t megabytes = 200;
    size_t chunk = 65536;
    int passes = 3;
    bool ffmpeg = true;
    bool keep = false;
};

double mb(size_t bytes) { return double(bytes) / 1e6; }

// Best of `passes` runs of feeding the whole buffer to a fresh consumer.
// `feed` returns the output bytes of one chunk, summed into outBytes.
double measure(const std::vector<uint8_t>& data, const Options& o,
               const std::function<std::function<size_t(std::span<const uint8_t>)>()>& make, size_t& outBytes) {
    // Larger than any real run, so the first pass replaces it; passes must be at least 1, which
    // main enforces.
    double best = 1e30;
    for (int pass = 0; pass < o.passes; ++pass) {
        // The consumer is made before the clock starts, and anew for each pass, so neither its
        // construction nor state from an earlier pass enters the result.
        auto feed = make();
        size_t out = 0;
        auto start = Clock::now();
        // The last chunk is cut to what remains: 150000 bytes in chunks of 65536 give 65536, 65536
        // and 18928. A chunk size of 0 would never advance.
        for (size_t at = 0; at < data.size(); at += o.chunk)
            out += feed(std::span<const uint8_t>(data).subspan(at, std::min(o.chunk, data.size() - at)));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The fastest pass is the one least disturbed by other work on the machine.
        best = std::min(best, seconds);
        // Assigned and not added, so the caller sees the output of one pass however many are run.
        outBytes = out;
    }
    return best;
}

// Tries each directory of PATH in order and returns the first executable match, or an empty
// string. With "/usr/bin:/bin", of 13 characters, start goes 0, 9, 14, and 14 ends the loop.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but comes last fails its test and falls through to the
        // usage message. Chunk and passes are raised to at least 1 because measure() depends on
        // it.
        if (a == "--mb" && i + 1 < argc) o.megabytes = size_t(std::atol(argv[++i]));
        else if (a == "--chunk" && i + 1 < argc) o.chunk = std::max<size_t>(1, size_t(std::atol(argv[++i])));
        else if (a == "--passes" && i + 1 < argc) o.passes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-ffmpeg") o.ffmpeg = false;
        else if (a == "--keep") o.keep = true;
        else {
            std::fprintf(stderr, "usage: ts_throughput [--mb N] [--chunk BYTES] [--passes N] [--no-ffmpeg] [--keep]\n");
            return 2;
        }
    }
    tools::ignoreSigpipe();

    auto t0 = Clock::now();
    tsbench::SyntheticMux mux = tsbench::makeSyntheticMux(8, o.megabytes * 1000000);
    const std::vector<uint8_t>& data = mux.bytes;
    // The fourth of the eight, number 260 with its subtitles on PID 0x0403; building fewer than
    // four programmes would put this index out of range.
    const tsbench::SyntheticProgramme& target = mux.programmes[3];
    std::printf("multiplex: %zu programmes, %.1f MB (%zu packets), built in %.1f s; chunks of %zu bytes, best of %d\n",
                mux.programmes.size(), mb(data.size()), data.size() / 188,
                std::chrono::duration<double>(Clock::now() - t0).count(), o.chunk, o.passes);

    size_t out = 0;
    double split = measure(data, o, [&] {
        // std::function needs a copyable callable, so the consumer is held by a shared_ptr, which
        // also keeps it alive as long as the returned lambda.
        auto s = std::make_shared<ts::ProgramSplit>(target.number);
        return [s](std::span<const uint8_t> c) { return s->feed(c).size(); };
    }, out);
    std::printf("split  programme %-5u  %8.0f MB/s   (%.1f MB out)\n", target.number, mb(data.size()) / split, mb(out));

    double clean = measure(data, o, [&] {
        ts::CleanPrefs prefs{{"eng"}, true, false, target.number};
        auto s = std::make_shared<ts::CleanStream>(prefs);
        return [s](std::span<const uint8_t> c) { return s->feed(c).pool.size(); };
    }, out);
    std::printf("clean  programme %-5u  %8.0f MB/s   (%.1f MB of records)\n", target.number, mb(data.size()) / clean,
                mb(out));

    double tap = measure(data, o, [&] {
        auto s = std::make_shared<ts::PidTap>(target.subtitlePid);
        // Yields 1 or 0 for a chunk, so here the sum counts chunks and not bytes. The total
        // printed beside it is rounded up to include a short last chunk.
        return [s](std::span<const uint8_t> c) { return size_t(s->feed(c) ? 1 : 0); };
    }, out);
    std::printf("tap    PID 0x%04x       %8.0f MB/s   (%zu of %zu chunks with payload)\n", target.subtitlePid,
                mb(data.size()) / tap, out, (data.size() + o.chunk - 1) / o.chunk);

    if (!o.ffmpeg) return 0;
    std::string ffmpeg = findProgram("ffmpeg");
    if (ffmpeg.empty()) {
        std::printf("ffmpeg: not installed, no reference\n");
        return 0;
    }
    // The process id keeps the files of simultaneous runs apart.
    std::string in = "/tmp/kv-ts-bench-" + std::to_string(::getpid()) + ".ts";
    std::string outFile = "/tmp/kv-ts-bench-" + std::to_string(::getpid()) + "-out.ts";
    {
        // The inner scope closes the file, and so flushes it, before ffmpeg opens it.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // Selects all streams of one programme of the first input, here "0:p:260", the same programme
    // that the split above extracts.
    std::string map = "0:p:" + std::to_string(target.number);
    tools::Process::Options po;
    po.pipeStdin = false;
    // This time includes starting the process and reading and writing files, while the consumers
    // above work in memory; the ratios below compare those two different things.
    auto start = Clock::now();
    tools::Process p = tools::Process::spawn(
        {ffmpeg, "-nostdin", "-v", "error", "-y", "-i", in, "-map", map, "-c", "copy", "-f", "mpegts", outFile}, po);
    // Output is collected before the wait, since a child stuck on a full pipe would not exit.
    p.readAll(-1);
    std::string err = p.readStderr(-1);
    auto status = p.wait(-1);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::error_code ec;
    // With an error code the call does not throw when ffmpeg left no file; ec is then set and the
    // line below prints 0.0 MB.
    size_t ffOut = size_t(std::filesystem::file_size(outFile, ec));
    std::printf("ffmpeg -i %s -map %s -c copy -f mpegts %s: exit %d, %.2f s, %8.0f MB/s   (%.1f MB out)\n",
                in.c_str(), map.c_str(), outFile.c_str(), status.value_or(-1), seconds, mb(data.size()) / seconds,
                ec ? 0.0 : mb(ffOut));
    if (!err.empty()) std::printf("ffmpeg said: %.300s\n", err.c_str());
    // Time divided by time: 2 s for ffmpeg against 0.5 s for a consumer prints 4x.
    std::printf("ratio to ffmpeg: split %.0fx, clean %.0fx, tap %.0fx\n", seconds / split, seconds / clean,
                seconds / tap);
    // Errors in removing the files are ignored, as the output may never have been created.
    if (!o.keep) {
        std::filesystem::remove(in, ec);
        std::filesystem::remove(outFile, ec);
    } else {
        std::printf("kept %s and %s\n", in.c_str(), outFile.c_str());
    }
    // A missing exit status counts as failure, like a nonzero one.
    return status.value_or(-1) == 0 ? 0 : 1;
}
