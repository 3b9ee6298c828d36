// The worst cases of the subtitle and teletext bounds beside an ordinary
// call of the same verb, through a real `korvane-core serve` authenticated as
// the application talks to it. A fresh process for every case: time per call
// (median), reply size and the process's peak memory (VmHWM). `--core` runs
// another build's korvane-core on the same requests. Time is given twice:
// the wall time of the round trip, and the CPU time of the service's main
// thread (from /proc/PID/schedstat), which a busy machine disturbs less.
//
//   subtitle_bounds [--core PATH] [--sample PATH] [--runs N] [--opens N]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_session.h"
#include "json/value.h"
#include "process.h"
#include "subtitles/base64.h"
#include "tsbuild.h"
#include "tsbuild_dvbsub.h"
#include "tsbuild_teletext.h"

namespace {

using tsbuild::Bytes;

// The open requests below name these PIDs in decimal, 261 and 262. Change both together, or the
// sessions listen for a PID that the streams do not carry.
constexpr uint16_t kSubtitlePid = 0x0105;
constexpr uint16_t kTeletextPid = 0x0106;

double nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values,
// and an empty list gives 0, which opens() relies on when it makes no more than 100 calls.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The kernel gives VmHWM in kB, hence the division by 1024. The process must still be running when
// this is read; without such a line the result is -1.
double peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return -1;
}

// CPU time of a process's main thread, which serves every request, in ms.
double cpuMs(pid_t pid) {
    // The first number in schedstat is the time spent on the CPU in nanoseconds. If the file
    // cannot be opened, ns keeps its -1 in both readings that call() takes, and their difference
    // comes out as 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    stat >> ns;
    return ns / 1e6;
}

// One round trip. Both times are differences between a reading before the request is written and
// one after the reply line has arrived.
struct Call {
    double ms = 0;
    double cpu = 0;
    size_t bytes = 0;  // reply line
    tools::ClientSession::Reply reply;
};

// A running service together with the session that authenticates to it. The constructor completes
// the handshake, so a constructed Core is ready for requests, and everything opened in it ends
// with its process.
struct Core {
    tools::Process process;
    tools::ClientSession session;

    explicit Core(const std::string& path) {
        process = tools::Process::spawn({path, "serve"}, {true, true, false});
        if (!call("hello", "").reply.ok) fail("hello");
    }
    // Closing stdin tells the service that no more requests come; the wait allows it 60 seconds to
    // end. fail() leaves through std::exit, which does not run this destructor for a Core that is
    // a local variable.
    ~Core() {
        process.closeStdin();
        process.wait(60000);
    }
    [[noreturn]] static void fail(const std::string& what) {
        std::fprintf(stderr, "%s: no sealed reply\n", what.c_str());
        std::exit(1);
    }
    // Ends the program when no reply arrives or its seal does not verify. A sealed reply that
    // reports an error is returned as it is, because opens() counts refusals while the feed
    // callers treat them as fatal.
    Call call(const std::string& method, const std::string& params) {
        // The request is sealed before the clocks start and the reply is opened after they stop,
        // so the client's own cryptography stays out of both figures.
        std::string line = method == "hello" ? session.helloLine() : session.requestLine(method, params);
        Call c;
        double cpu = cpuMs(process.pid());
        double start = nowMs();
        process.write(line + "\n");
        // Ten minutes, so that a very slow worst case is measured and not reported as a missing
        // reply.
        auto reply = process.readLine(600000);
        c.ms = nowMs() - start;
        c.cpu = cpuMs(process.pid()) - cpu;
        if (!reply) fail(method);
        c.bytes = reply->size() + 1;
        c.reply = session.open(*reply);
        if (!c.reply.sealOk) fail(method);
        return c;
    }
    double peak() { return peakMiB(process.pid()); }
};

// Flush is set because each feed carries a complete stream: what it holds should come back in this
// reply and not wait for later data.
std::string feedParams(int session, const Bytes& ts) {
    return "{\"session\":" + std::to_string(session) + ",\"flush\":true,\"data\":\"" + subtitles::encodeBase64(ts) + "\"}";
}

// The packets of one PID of a transport stream file.
Bytes pidPackets(const std::string& path, uint16_t pid) {
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), {});
    Bytes out;
    // Expects packets aligned from byte 0 and does not search for sync; a block without 0x47 is
    // skipped and a partial one at the end is dropped. The PID is the low five bits of byte 1 and
    // all of byte 2: 0x41 0x05 gives 0x0105. A file that cannot be opened gives an empty result.
    for (size_t at = 0; at + 188 <= file.size(); at += 188)
        if (file[at] == 0x47 && ((file[at + 1] & 0x1F) << 8 | file[at + 2]) == pid)
            out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 188));
    return out;
}

// ---- DVB subtitles ---------------------------------------------------------------

// One PES: optionally a display definition, `regions` regions of w x h
// filled with a visible colour, and `pages` page compositions that each
// place all of them.
Bytes hostileSubtitles(int pages, int regions, uint16_t w, uint16_t h, uint16_t displayW = 0, uint16_t displayH = 0) {
    using namespace tsbuild::dvbsub;
    std::vector<Bytes> segments;
    if (displayW) segments.push_back(displayDefinition(1, 0, displayW, displayH));
    std::vector<PageRegion> placed;
    // Lays the regions out two to a row. With 1920x1080, region 3 goes to (1920, 1080), so four
    // regions cover a 3840x2160 display exactly.
    for (int i = 0; i < regions; ++i) placed.push_back({uint8_t(i), uint16_t(i % 2 * w), uint16_t(i / 2 * h)});
    // The first page starts afresh, so the regions follow it.
    segments.push_back(pageComposition(1, 5, 0, 1, placed));
    // The fill flag paints the region without any object data, so a few bytes stand for a large
    // bitmap: 4096x4096 is 16,777,216 pixels per region.
    for (int i = 0; i < regions; ++i) {
        Region r;
        r.regionId = uint8_t(i);
        r.width = w;
        r.height = h;
        r.depth = 1;
        r.fill = true;
        r.fillCode = 1;  // opaque white in the default 2-bit table
        segments.push_back(regionComposition(1, r));
    }
    // The later pages place the same regions again without defining them anew. A page therefore
    // costs little in the stream, while the decoder has all the regions to show on each one.
    for (int p = 1; p < pages; ++p) segments.push_back(pageComposition(1, 5, uint8_t(p), 0, placed));
    segments.push_back(endOfDisplaySet(1));
    tsbuild::PesOptions o;
    o.pts = 90000;
    o.dataAlignment = true;
    uint8_t cc = 0;
    return tsbuild::packetizePes(kSubtitlePid, cc, tsbuild::pes(0xBD, pesData(segments), o));
}

// The times are medians over all runs and peak covers the life of the process. Reply size and page
// counts are those of the last run.
struct FeedFigures {
    double ms = 0, cpu = 0;
    double replyMiB = 0;
    size_t pages = 0, cleared = 0;
    double peak = 0;
};

FeedFigures dvbsubFeeds(const std::string& core, const Bytes& ts, int runs, bool sameSession) {
    Core c(core);
    FeedFigures f;
    std::vector<double> times, cpu;
    // 0 means that no session is open yet, so the first run has nothing to close. Later runs close
    // the old session before they open another, unless sameSession keeps the first one for all
    // feeds.
    int session = 0;
    for (int i = 0; i < runs; ++i) {
        if (!sameSession || i == 0) {
            if (session) c.call("dvbsubClose", "{\"session\":" + std::to_string(session) + "}");
            Call open = c.call("dvbsubOpen", "{\"pid\":261}");
            // Relies on the result starting with exactly this key: for {"session":7} it skips 11
            // characters, and atoi stops at the closing brace.
            session = std::atoi(open.reply.result.c_str() + std::strlen("{\"session\":"));
        }
        Call feed = c.call("dvbsubFeed", feedParams(session, ts));
        if (!feed.reply.ok) Core::fail("dvbsubFeed " + feed.reply.errorMessage);
        times.push_back(feed.ms);
        cpu.push_back(feed.cpu);
        f.replyMiB = double(feed.bytes) / (1 << 20);
        json::Value result = json::parse(feed.reply.result);
        f.pages = result.get("pages").array.size();
        // Reset on each run, so the count belongs to the same reply as pages and does not add up
        // over the runs.
        f.cleared = 0;
        for (const json::Value& p : result.get("pages").array) f.cleared += p.get("regions").array.empty();
    }
    f.ms = median(times);
    f.cpu = median(cpu);
    // Read here because the process ends when c is destroyed on return.
    f.peak = c.peak();
    return f;
}

void subtitleRow(const char* what, const FeedFigures& f) {
    std::printf("%-58s %9.2f ms %9.2f ms CPU %9.2f MiB %3zu pages %3zu without regions %7.1f MiB peak\n", what, f.ms,
                f.cpu, f.replyMiB, f.pages, f.cleared, f.peak);
}

// ---- sessions --------------------------------------------------------------------

void opens(const std::string& core, const char* verb, const std::string& params, int count) {
    Core c(core);
    std::vector<double> first, last, cpu;
    int refused = 0;
    std::string error;
    double start = nowMs();
    for (int i = 0; i < count; ++i) {
        Call open = c.call(verb, params);
        if (!open.reply.ok) {
            // A refusal is an expected result here and does not stop the loop. Its time still
            // enters the medians, and the text printed is that of the last refusal.
            ++refused;
            error = open.reply.errorCode + " " + open.reply.errorMessage;
        }
        (i < 100 ? first : last).push_back(open.ms * 1000);
        cpu.push_back(open.cpu * 1000);
    }
    double total = nowMs() - start;
    std::printf("%-10s x %6d: first 100 %5.1f us, the rest %5.1f us, %5.1f us CPU (medians), %6d refused%s%s, %6.1f MiB peak, %.1f s in all\n",
                verb, count, median(first), median(last), median(cpu), refused, error.empty() ? "" : ": ", error.c_str(),
                c.peak(), total / 1000);
}

// ---- teletext --------------------------------------------------------------------

// Every page number of the eight magazines (time filling left out) with
// nine subcodes each, every subpage with an X/26 packet: 18,360 subpages,
// more than a session keeps.
Bytes teletextFill() {
    using namespace tsbuild::ttx;
    // 9 subcodes x 8 magazines x 255 pages are 18,360 subpages. Pages run from 0x00 to 0xFE, since
    // 0xFF is the time filling number.
    std::vector<Bytes> units;
    for (uint16_t code = 0; code < 9; ++code)
        for (uint8_t mag = 1; mag <= 8; ++mag)
            for (int page = 0; page < 255; ++page) {
                // The header must come first: it opens the page in its magazine, and the X/26
                // packet after it belongs to the page that is open there.
                units.push_back(dataUnit(headerPacket(mag, uint8_t(page), code, {}, "FILL")));
                units.push_back(dataUnit(enhancementPacket(mag, 0, {{40, 4, 1}, {10, 0x10, 'A'}})));
            }
    Bytes ts;
    uint8_t cc = 0;
    int64_t pts = 0;
    // The 36,720 units make 1,148 PES packets of up to 32 units, the last one with 16. Each is
    // 3600 ticks after the one before, 40 ms or one frame at 25 frames per second.
    for (size_t at = 0; at < units.size(); at += 32) {
        std::vector<Bytes> frame(units.begin() + std::ptrdiff_t(at), units.begin() + std::ptrdiff_t(std::min(units.size(), at + 32)));
        tsbuild::append(ts, tsbuild::packetizePes(kTeletextPid, cc, teletextPes(pts += 3600, frame)));
    }
    return ts;
}

void teletextSessions(const std::string& core, const char* what, const Bytes& ts, int sessions) {
    Core c(core);
    std::vector<double> times, cpu;
    size_t reply = 0;
    // No session is closed, so the peak read at the end covers all of them held at once. Each gets
    // the same stream, which lets the rows for one and twenty sessions be compared directly.
    for (int i = 0; i < sessions; ++i) {
        Call open = c.call("ttxOpen", "{\"pid\":262}");
        int session = std::atoi(open.reply.result.c_str() + std::strlen("{\"session\":"));
        Call feed = c.call("ttxFeed", feedParams(session, ts));
        if (!feed.reply.ok) Core::fail("ttxFeed " + feed.reply.errorMessage);
        times.push_back(feed.ms);
        cpu.push_back(feed.cpu);
        reply = feed.bytes;
    }
    std::printf("%-58s %9.2f ms %9.2f ms CPU %9.2f MiB %3d sessions %7.1f MiB peak\n", what, median(times),
                median(cpu), double(reply) / (1 << 20), sessions, c.peak());
}

}  // namespace

int main(int argc, char** argv) {
    tools::ignoreSigpipe();
    std::string core = tools::selfDirectory(argv[0]) + "/korvane-core";
    std::string sample = KV_SAMPLE_TS;
    int runs = 5, count = 300000;
    // Options are read in pairs. An unknown name is skipped with its value, and a last option
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--core")) core = argv[i + 1];
        else if (!std::strcmp(argv[i], "--sample")) sample = argv[i + 1];
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--opens")) count = std::atoi(argv[i + 1]);
    }
    std::printf("korvane-core: %s; medians of %d calls\n", core.c_str(), runs);

    // If the sample cannot be read this stream is empty, and the sample rows then measure a feed
    // without data; the size printed below shows it.
    const Bytes sampleSubtitles = pidPackets(sample, kSubtitlePid);
    const Bytes issue = hostileSubtitles(20, 4, 4096, 4096);
    // The display definition is needed here because without one a DVB subtitle display is 720x576.
    const Bytes uhd = hostileSubtitles(20, 4, 1920, 1080, 3840, 2160);
    std::printf("streams: sample subtitles %zu bytes, four 4096x4096 regions on 20 pages %zu bytes, "
                "a full UHD screen on 20 pages %zu bytes\n", sampleSubtitles.size(), issue.size(), uhd.size());
    subtitleRow("dvbsubFeed, the sample's subtitle stream (fresh session)", dvbsubFeeds(core, sampleSubtitles, runs, false));
    subtitleRow("dvbsubFeed, four 4096x4096 regions on 20 pages, every feed", dvbsubFeeds(core, issue, runs, true));
    subtitleRow("dvbsubFeed, 3840x2160 display filled on 20 pages, every feed", dvbsubFeeds(core, uhd, runs, true));

    // Each call starts its own process, so the sessions left open by one verb do not weigh on the
    // figures of the other.
    opens(core, "dvbsubOpen", "{\"pid\":261}", count);
    opens(core, "ttxOpen", "{\"pid\":262}", count);

    const Bytes sampleTeletext = pidPackets(sample, kTeletextPid);
    const Bytes fill = teletextFill();
    std::printf("streams: sample teletext %zu bytes, 18,360 subpages with X/26 %zu bytes\n", sampleTeletext.size(), fill.size());
    // With one session there is a single feed, so the medians in this row and the next are that
    // one measurement.
    teletextSessions(core, "ttxFeed, the sample's teletext stream, one session", sampleTeletext, 1);
    teletextSessions(core, "ttxFeed, 18,360 subpages with X/26, one session", fill, 1);
    teletextSessions(core, "ttxFeed, 18,360 subpages with X/26, twenty sessions", fill, 20);
    return 0;
}
