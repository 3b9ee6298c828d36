#include "mux_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "json_text.h"
#include "mux_client.h"
#include "rpc/base64url.h"

namespace cli {
namespace {

constexpr size_t kDataChunk = 262144;
constexpr uint32_t kSplitId = 1, kCleanId = 2, kTapId = 3;

const char* frameName(uint8_t type) {
    switch (type) {
        case 16: return "ready";
        case 17: return "split output";
        case 18: return "split: service found";
        case 19: return "split: streaming";
        case 20: return "tap: payload seen";
        case 32: return "clean: media";
        case 33: return "clean: media from a random-access point";
        case 34: return "clean: PAT";
        case 35: return "clean: PMT";
        case 36: return "clean: boundary";
        case 37: return "clean: source PMT";
        case 38: return "clean: state";
        case 48: return "sync reply";
        case 49: return "bye reply";
        case 63: return "error";
        default: return "unknown";
    }
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string randomToken() {
    uint8_t raw[32];
    tools::secureRandom(raw, sizeof raw);
    std::string token = rpc::base64urlEncode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
    rpc::secureZero(raw, sizeof raw);
    return token;
}

// Opens a session, sends the setup frames, streams the input as data
// frames and hands every frame that comes back to onFrame until the bye
// reply. Returns the exit status.
int streamSession(const Options& options, const std::string& input,
                  const std::vector<std::vector<uint8_t>>& setup,
                  const std::function<void(const tools::MuxFrame&)>& onFrame) {
    int fd = input == "-" ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "korvane-cli: %s: %s\n", input.c_str(), std::strerror(errno));
        return kUsage;
    }
    Conversation conv(options);
    if (int rc = conv.start()) return rc;
    std::string token = randomToken();
    tools::ClientSession::Reply reply;
    if (int rc = conv.call("muxOpen", "{\"token\":\"" + token + "\"}", reply)) return rc;
    if (!reply.ok) {
        std::fprintf(stderr, "korvane-cli: muxOpen: %s: %s\n", reply.errorCode.c_str(), reply.errorMessage.c_str());
        return kErrorReply;
    }
    std::string session = std::string(tools::member(reply.result, "session").value_or("0"));
    int port = std::atoi(std::string(tools::member(reply.result, "port").value_or("0")).c_str());

    tools::MuxClient mux;
    if (!mux.connect(uint16_t(port)) || !mux.send(1, 0, token)) {
        std::fprintf(stderr, "korvane-cli: cannot connect to the session on port %d\n", port);
        return kUsage;
    }
    rpc::secureZero(token.data(), token.size());
    auto ready = mux.read(10000);
    if (!ready || ready->type != 16) {
        std::fprintf(stderr, "korvane-cli: the session did not accept the connection\n");
        return kUsage;
    }
    for (const auto& f : setup) mux.sendRaw(f);

    std::atomic<uint64_t> sent{0};
    std::atomic<bool> inputFailed{false};
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        std::vector<uint8_t> buf(kDataChunk);
        bool tty = ::isatty(2);
        double nextReport = 1.0;
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) inputFailed = true;
            if (n <= 0) break;
            if (!mux.send(2, 0, std::span<const uint8_t>(buf.data(), size_t(n)))) return;
            sent += uint64_t(n);
            if (double t = seconds(start); t >= nextReport) {
                std::fprintf(stderr, "%s%.1f MB done, %.1f MB/s%s", tty ? "\r" : "", double(sent) / 1e6,
                             double(sent) / 1e6 / t, tty ? "" : "\n");
                nextReport = t + 1.0;
            }
        }
        mux.send(9, 0);
    });
    bool sessionError = false;
    bool byeAnswered = false;
    for (;;) {
        auto f = mux.read(-1);
        if (!f) break;
        if (f->type == 63) {
            sessionError = true;
            std::fprintf(stderr, "korvane-cli: session error (consumer %u): %s\n", f->id, f->text().c_str());
        }
        if (f->type == 49) {
            byeAnswered = true;
            break;
        }
        onFrame(*f);
    }
    mux.shutdownSend();
    writer.join();
    if (fd != 0) ::close(fd);
    double t = seconds(start);
    if (t >= 1.0)
        std::fprintf(stderr, "%s%.1f MB in %.1f s, %.1f MB/s\n", ::isatty(2) ? "\r" : "", double(sent) / 1e6, t,
                     double(sent) / 1e6 / t);
    if (int rc = conv.call("muxClose", "{\"session\":" + session + "}", reply)) return rc;
    if (!reply.ok) {
        std::fprintf(stderr, "korvane-cli: muxClose: %s: %s\n", reply.errorCode.c_str(), reply.errorMessage.c_str());
        return kErrorReply;
    }
    if (inputFailed) {
        std::fprintf(stderr, "korvane-cli: reading %s failed\n", input.c_str());
        return kUsage;
    }
    // Without the bye reply the output may be cut short anywhere.
    if (!byeAnswered) {
        std::fprintf(stderr, "korvane-cli: the session ended before all input was processed\n");
        return kErrorReply;
    }
    return sessionError ? kErrorReply : kOk;
}

std::vector<uint8_t> splitFrame(int sid) {
    uint8_t p[2] = {uint8_t(sid >> 8), uint8_t(sid)};
    return tools::encodeFrame(3, kSplitId, p);
}

std::vector<uint8_t> withSource(uint8_t type, uint32_t id, uint32_t source, std::span<const uint8_t> rest) {
    std::vector<uint8_t> p = tools::le32(source);
    p.insert(p.end(), rest.begin(), rest.end());
    return tools::encodeFrame(type, id, p);
}

}  // namespace

int runSplit(const Options& options, const StreamJob& job) {
    // The output file is created (and an old one replaced) only once the
    // session delivers, so a run that cannot start leaves it alone.
    FILE* out = job.output == "-" ? stdout : nullptr;
    bool writeFailed = false;
    auto openOutput = [&] {
        if (!out && !writeFailed && !(out = std::fopen(job.output.c_str(), "wb"))) {
            std::fprintf(stderr, "korvane-cli: %s: %s\n", job.output.c_str(), std::strerror(errno));
            writeFailed = true;
        }
        return out != nullptr;
    };
    int rc = streamSession(options, job.input, {splitFrame(job.sid)}, [&](const tools::MuxFrame& f) {
        if (f.type == 17 && openOutput() && std::fwrite(f.payload.data(), 1, f.payload.size(), out) != f.payload.size())
            writeFailed = true;
    });
    if (rc == kOk) openOutput();  // an empty programme still makes its file
    if (out && std::fflush(out) != 0) writeFailed = true;
    if (out && out != stdout) std::fclose(out);
    if (writeFailed) {
        std::fprintf(stderr, "korvane-cli: writing %s failed\n", job.output.c_str());
        return kUsage;
    }
    return rc;
}

int runFrames(const Options& options, const StreamJob& job) {
    std::vector<std::vector<uint8_t>> setup;
    uint32_t source = 0;
    if (job.sid >= 0) {
        setup.push_back(splitFrame(job.sid));
        source = kSplitId;
    }
    if (!job.cleanPrefs.empty()) {
        std::span<const uint8_t> prefs(reinterpret_cast<const uint8_t*>(job.cleanPrefs.data()), job.cleanPrefs.size());
        setup.push_back(withSource(4, kCleanId, source, prefs));
    }
    if (job.tapPid >= 0) {
        uint8_t pid[2] = {uint8_t(job.tapPid >> 8), uint8_t(job.tapPid)};
        setup.push_back(withSource(5, kTapId, source, pid));
    }
    std::map<std::pair<uint8_t, uint32_t>, std::pair<uint64_t, uint64_t>> counts;  // frames, bytes
    int rc = streamSession(options, job.input, setup, [&](const tools::MuxFrame& f) {
        if (job.summary) {
            auto& c = counts[{f.type, f.id}];
            ++c.first;
            c.second += f.payload.size();
            return;
        }
        std::printf("type %u (%s) consumer %u size %zu", f.type, frameName(f.type), f.id, f.payload.size());
        if (f.type == 38 && f.payload.size() == 1) std::printf(" state %u", f.payload[0]);
        if (f.type == 63) std::printf(" \"%s\"", f.text().c_str());
        std::printf("\n");
    });
    for (const auto& [key, c] : counts)
        std::printf("type %u (%s) consumer %u: %llu frames, %llu bytes\n", key.first, frameName(key.first), key.second,
                    (unsigned long long)c.first, (unsigned long long)c.second);
    std::fflush(stdout);
    return rc;
}

}  // namespace cli
