/*
 * Streams a transport stream through a multiplex session of korvane-core and either saves one
 * service's output or lists the frames that come back. Both commands build setup frames and pass
 * them with a callback to streamSession, which opens the session over the conversation, connects
 * to the port it was given and sends the input from a second thread while the calling thread reads
 * replies. Its SessionEnd then decides the outcome: a signal is looked at first, then a failed
 * status, then whether anything was found. The split output is committed after these checks have
 * passed.
 */
#include "mux_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "interrupts.h"
#include "json_text.h"
#include "mux_client.h"
#include "output_file.h"
#include "progress.h"
#include "mux/frame.h"
#include "rpc/base64url.h"
#include "ts/clean_stream.h"
#include "ts/framer.h"

namespace cli {
namespace {

// The upper limit of one read; a pipe may give less, and each piece is sent as it comes.
constexpr size_t kDataChunk = 262144;
// Chosen by this client and used to recognise returning frames. The help text in main.cpp lists
// the same numbers.
constexpr uint32_t kSplitId = 1, kCleanId = 2, kTapId = 3;

constexpr uint8_t kCleanState = mux::cleanRecordType(ts::kRecordState);

// The labels must be distinct compile-time constants, so two record types that map to the same
// frame type would not compile.
const char* frameName(uint8_t type) {
    switch (type) {
        case mux::kReady: return "ready";
        case mux::kSplitData: return "split output";
        case mux::kSplitFound: return "split: service found";
        case mux::kSplitStreaming: return "split: streaming";
        case mux::kTapActive: return "tap: payload seen";
        case mux::cleanRecordType(ts::kRecordMedia): return "clean: media";
        case mux::cleanRecordType(ts::kRecordRandomAccess): return "clean: media from a random-access point";
        case mux::cleanRecordType(ts::kRecordPat): return "clean: PAT";
        case mux::cleanRecordType(ts::kRecordPmt): return "clean: PMT";
        case mux::cleanRecordType(ts::kRecordBoundary): return "clean: boundary";
        case mux::cleanRecordType(ts::kRecordSourcePmt): return "clean: source PMT";
        case kCleanState: return "clean: state";
        case mux::kSyncReply: return "sync reply";
        case mux::kByeReply: return "bye reply";
        case mux::kError: return "error";
        default: return "unknown";
    }
}

std::string randomToken() {
    // The raw bytes are wiped once encoded. The base64url alphabet has no quote or backslash, so
    // the token can be pasted into the muxOpen JSON without escaping.
    uint8_t raw[32];
    tools::secureRandom(raw, sizeof raw);
    std::string token = rpc::base64urlEncode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
    rpc::secureZero(raw, sizeof raw);
    return token;
}

// Size of a regular file, 0 when unknown (a pipe, a terminal, an empty file).
uint64_t knownSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

// Waits until fd has input; false once a SIGINT or SIGTERM has come in.
bool awaitInput(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {interruptFd(), POLLIN, 0}};
    for (;;) {
        // Without a wake pipe just the first entry is polled, and p[1].revents stays 0.
        int r = ::poll(p, interruptFd() >= 0 ? 2 : 1, -1);
        // The signal itself can break off the poll; the repeat then finds the pipe readable.
        if (r < 0 && errno == EINTR) continue;
        // An interrupt wins over waiting input. End of file or a hang-up also counts as input, so
        // that the following read can see it.
        return r > 0 && !p[1].revents && !interruptSignal();
    }
}

// status and signal are separate because an interrupted run may still hold kOk; callers must look
// at signal first.
struct SessionEnd {
    int status = kOk;
    int signal = 0;        // SIGINT or SIGTERM cut the session short
    bool packets = false;  // the input held at least one transport-stream packet
};

// Opens a session, sends the setup frames, streams the input as data
// frames and hands every frame that comes back to onFrame until the bye
// reply, then closes the session.
SessionEnd streamSession(const Options& options, const std::string& input,
                         const std::vector<std::vector<uint8_t>>& setup,
                         const std::function<void(const tools::MuxFrame&)>& onFrame) {
    SessionEnd end;
    int fd = input == "-" ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "korvane-cli: %s: %s\n", input.c_str(), std::strerror(errno));
        end.status = kUsage;
        return end;
    }
    // Closes the input on each return path below. Descriptor 0 was not opened here and stays open.
    struct CloseInput {
        int fd;
        ~CloseInput() {
            if (fd != 0) ::close(fd);
        }
    } closeInput{fd};
    if (fd == 0 && ::isatty(0))
        std::fputs("korvane-cli: reading the transport stream from the terminal; Ctrl-D ends it\n", stderr);

    Conversation conv(options);
    // Besides answering, this stores the signal in end, which is how the callers learn of it.
    auto interrupted = [&] { return (end.signal = interruptSignal()) != 0; };
    if ((end.status = conv.start()) || interrupted()) return end;
    std::string token = randomToken();
    tools::ClientSession::Reply reply;
    if ((end.status = conv.call("muxOpen", "{\"token\":\"" + token + "\"}", reply))) return end;
    if (!reply.ok) {
        std::fprintf(stderr, "korvane-cli: muxOpen: %s: %s\n", reply.errorCode.c_str(), reply.errorMessage.c_str());
        end.status = kErrorReply;
        return end;
    }
    // Kept as text because closeSession puts it back into JSON as it is, without quotes.
    std::string session = std::string(tools::member(reply.result, "session").value_or("0"));
    int port = std::atoi(std::string(tools::member(reply.result, "port").value_or("0")).c_str());
    // The int() casts give the returns one type, which the lambda's deduced return type needs.
    auto closeSession = [&] {
        if (int rc = conv.call("muxClose", "{\"session\":" + session + "}", reply)) return rc;
        if (reply.ok) return int(kOk);
        std::fprintf(stderr, "korvane-cli: muxClose: %s: %s\n", reply.errorCode.c_str(), reply.errorMessage.c_str());
        return int(kErrorReply);
    };

    tools::MuxClient mux;
    mux.setWakeFd(interruptFd());
    // The token has to be the first frame on the connection. This copy of it is wiped right
    // afterwards, whether or not the send worked.
    bool connected = mux.connect(uint16_t(port)) && mux.send(mux::kToken, 0, token);
    rpc::secureZero(token.data(), token.size());
    std::optional<tools::MuxFrame> ready;
    if (connected) ready = mux.read(10000);
    // Tested before the failure below, because a wait cut short by a signal also leaves ready
    // empty.
    if (interrupted()) {
        closeSession();
        return end;
    }
    if (!connected || !ready || ready->type != mux::kReady) {
        std::fprintf(stderr, connected ? "korvane-cli: the session did not accept the connection\n"
                                       : "korvane-cli: cannot connect to the session on port %d\n",
                     port);
        end.status = kUsage;
        return end;
    }
    // Sent before the writer starts, so the consumers are requested ahead of the first data frame.
    // The order of setup matters too: a split goes before the consumers chained to it.
    for (const auto& f : setup) mux.sendRaw(f);

    std::atomic<uint64_t> sent{0};
    std::atomic<bool> inputFailed{false}, sawPacket{false};
    Progress progress(knownSize(fd), ::isatty(2));
    // Sending has its own thread so that replies are read meanwhile; with one thread, both ends
    // could block on full buffers. Leaving by return skips the bye frame, while end of input and a
    // read error both break out and send it, so the session can still finish what it received.
    std::thread writer([&] {
        std::vector<uint8_t> buf(kDataChunk);
        ts::PacketFramer framer;  // only to tell a transport stream from other bytes
        for (;;) {
            if (!awaitInput(fd)) return;
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) inputFailed = true;
            if (n <= 0) break;
            std::span<const uint8_t> chunk(buf.data(), size_t(n));
            // Once a packet has been seen the framer is no longer run.
            if (!sawPacket && !framer.frame(chunk).empty()) sawPacket = true;
            if (!mux.send(mux::kData, 0, chunk)) return;
            sent += uint64_t(n);
            progress.update(sent);
        }
        mux.send(mux::kBye, 0);
    });
    bool sessionError = false;
    bool byeAnswered = false;
    while (!interruptSignal()) {
        auto f = mux.read(-1);
        if (!f) break;
        // An error frame does not stop the loop: it is noted for the final status and still handed
        // to onFrame.
        if (f->type == mux::kError) {
            sessionError = true;
            progress.clear();
            std::fprintf(stderr, "korvane-cli: session error (consumer %u): %s\n", f->id, f->text().c_str());
        }
        // Breaks before onFrame, so the bye reply is not listed or counted by runFrames.
        if (f->type == mux::kByeReply) {
            byeAnswered = true;
            break;
        }
        onFrame(*f);
    }
    // On a signal the writer may be stuck in a send to a full connection.
    if (interrupted()) mux.shutdownBoth();
    mux.shutdownSend();
    // The join must come before any return from here on: the thread uses locals of this function,
    // and destroying a joinable std::thread ends the program.
    writer.join();
    end.packets = sawPacket;
    if (interrupted()) {
        progress.clear();
        // The result is dropped because the exit status will come from the signal.
        closeSession();
        return end;
    }
    progress.finish(sent);
    // The first problem found decides the status: a failed close, then unreadable input, a missing
    // bye reply, and last an error frame.
    if ((end.status = closeSession())) return end;
    if (inputFailed) {
        std::fprintf(stderr, "korvane-cli: reading %s failed\n", input.c_str());
        end.status = kUsage;
    } else if (!byeAnswered) {
        // Without the bye reply the output may be cut short anywhere.
        std::fprintf(stderr, "korvane-cli: the session ended before all input was processed\n");
        end.status = kErrorReply;
    } else if (sessionError) {
        end.status = kErrorReply;
    }
    return end;
}

// The one line of a run that a signal ended; the status to exit with.
int reportInterrupt(int signal, const std::string& output) {
    // With SIGINT and out.ts this reads "interrupted (SIGINT): session closed, nothing written to
    // out.ts", and the status is 128 + 2 = 130. An empty output drops the last part.
    std::fprintf(stderr, "korvane-cli: %s: session closed%s%s\n",
                 signal == SIGINT ? "interrupted (SIGINT)" : "terminated (SIGTERM)",
                 output.empty() ? "" : ", nothing written to ", output.c_str());
    return interruptStatus(signal);
}

// What a finished run that delivered nothing must say: the input was no
// transport stream, or the service is not in it. kOk when neither applies.
int reportMissing(const SessionEnd& end, int sid, bool serviceFound) {
    // Checked first, since without packets no service could be found either and that message would
    // mislead. A negative sid means no split was asked for.
    if (!end.packets) {
        std::fputs("korvane-cli: no transport-stream packets in the input\n", stderr);
        return kErrorReply;
    }
    if (sid >= 0 && !serviceFound) {
        std::fprintf(stderr, "korvane-cli: service %d not found in the input\n", sid);
        return kErrorReply;
    }
    return kOk;
}

std::vector<uint8_t> splitFrame(int sid) { return mux::encodeFrame(mux::kAddSplit, kSplitId, mux::splitPayload(uint16_t(sid))); }

}  // namespace

int runSplit(const Options& options, const StreamJob& job) {
    OutputFile out;
    // Opened before the session, so an unusable output path fails before any input is streamed.
    if (!out.open(job.output)) return kUsage;
    // Two flags because a service can be found and still deliver no data; that case gets its own
    // message below.
    bool found = false, streamed = false;
    SessionEnd end = streamSession(options, job.input, {splitFrame(job.sid)}, [&](const tools::MuxFrame& f) {
        if (f.id != kSplitId) return;
        if (f.type == mux::kSplitFound) found = true;
        if (f.type == mux::kSplitData && !f.payload.empty()) {
            streamed = true;
            out.write(f.payload);
        }
    });
    if (end.signal) {
        out.discard();
        return reportInterrupt(end.signal, job.output == "-" ? "" : job.output);
    }
    if (end.status) return end.status;  // the output file is left as it was
    if (int rc = reportMissing(end, job.sid, found)) return rc;
    if (!streamed) {
        std::fprintf(stderr, "korvane-cli: service %d: no programme map (PMT) in the input, nothing to write\n",
                     job.sid);
        return kErrorReply;
    }
    // The one place that commits the output, reached after a complete session that delivered data.
    return out.commit() ? kOk : kUsage;
}

int runFrames(const Options& options, const StreamJob& job) {
    std::vector<std::vector<uint8_t>> setup;
    // Stays 0 without --split; with it, the clean and tap consumers name the split as their
    // source.
    uint32_t source = 0;
    if (job.sid >= 0) {
        setup.push_back(splitFrame(job.sid));
        source = kSplitId;
    }
    if (!job.cleanPrefs.empty())
        setup.push_back(mux::encodeFrame(mux::kAddClean, kCleanId, mux::cleanPayload(source, job.cleanPrefs)));
    if (job.tapPid >= 0)
        setup.push_back(mux::encodeFrame(mux::kAddTap, kTapId, mux::tapPayload(source, uint16_t(job.tapPid))));
    std::map<std::pair<uint8_t, uint32_t>, std::pair<uint64_t, uint64_t>> counts;  // frames, bytes
    bool found = false;
    SessionEnd end = streamSession(options, job.input, setup, [&](const tools::MuxFrame& f) {
        if (f.type == mux::kSplitFound && f.id == kSplitId) found = true;
        if (job.summary) {
            // A new key starts at zero frames and bytes. The map's order sorts the summary by
            // type, then consumer.
            auto& c = counts[{f.type, f.id}];
            ++c.first;
            c.second += f.payload.size();
            return;
        }
        std::printf("type %u (%s) consumer %u size %zu", f.type, frameName(f.type), f.id, f.payload.size());
        if (f.type == kCleanState && f.payload.size() == 1) std::printf(" state %u", f.payload[0]);
        if (f.type == mux::kError) std::printf(" \"%s\"", f.text().c_str());
        std::printf("\n");
    });
    // Without --summary the map is empty and this prints nothing.
    for (const auto& [key, c] : counts)
        std::printf("type %u (%s) consumer %u: %llu frames, %llu bytes\n", key.first, frameName(key.first), key.second,
                    (unsigned long long)c.first, (unsigned long long)c.second);
    // Pushes the listing out before the messages that follow on standard error.
    std::fflush(stdout);
    if (end.signal) return reportInterrupt(end.signal, "");
    if (end.status) return end.status;
    return reportMissing(end, job.sid, found);
}

}  // namespace cli
