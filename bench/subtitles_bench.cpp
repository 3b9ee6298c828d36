// Decoding rates of DVB subtitles and teletext (pages per second), in the
// decoders alone and through the verbs with their base64 and JSON; libzvbi
// on the same teletext as the reference where it is installed; and the
// memory a teletext session holds after an hour of a busy service.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "glyphs.h"
#include "rpc/dispatcher.h"
#include "subtitles/base64.h"
#include "subtitles/dvbsub_session.h"
#include "teletext/ttx_session.h"
#include "tsbuild.h"
#include "tsbuild_dvbsub.h"
#include "tsbuild_teletext.h"
#include "verbs.h"

#if KV_HAVE_ZVBI
#include <libzvbi.h>
#endif

namespace {

using tsbuild::Bytes;
// The verb benchmarks spell this PID in decimal inside their JSON, as 261, so a change here has to
// be made there too.
constexpr uint16_t kPid = 0x0105;

// ---- DVB subtitles -------------------------------------------------------------

// 100 subtitles, each followed by its clear, like the sample's: a line of
// text in a 2-bit region, or in HD a 4-bit region twice the size.
struct SubtitleStream {
    // Whole transport packets of a single PID, ready to be fed in one call.
    Bytes ts;
    // Counts the clears as well as the subtitles, so 100 subtitles make 200 pages; the decode
    // benchmark compares its output with this.
    size_t pages = 0;
};

// Builds each subtitle as two PES packets, one that draws the text and one that removes it. The
// region takes its size from the rendered pixels, so another font scale or text needs no other
// change as long as the result stays narrower than the screen.
SubtitleStream subtitleStream(bool hd) {
    using namespace tsbuild::dvbsub;
    const char* lines[] = {"HELLO FROM THE BENCHMARK", "THIS IS A DVB SUBTITLE", "DRAWN AS A BITMAP, LINE ONE",
                           "AND ANOTHER ONE, LONGER THAN THAT", "SEE YOU SOON!"};
    SubtitleStream s;
    uint8_t cc = 0;
    for (int i = 0; i < 100; ++i) {
        auto pixels = sample::renderText(lines[i % 5], hd ? 6 : 3);
        Region r;
        r.regionId = 0;
        r.version = uint8_t(i);
        r.width = uint16_t(pixels[0].size());
        r.height = uint16_t(pixels.size());
        // Region depth, the bit count given to objectData and the CLUT entry flag have to agree:
        // SD uses code 1, 2 bits and 0x80, HD uses code 2, 4 bits and 0x40.
        r.depth = hd ? 2 : 1;
        r.objects = {{0, 0, 0}};
        // The region is centred by halving what the text leaves of the width, and starts 100 lines
        // above the bottom: y is 476 in SD and 980 in HD. A text wider than w would make the
        // difference negative and wrap it in uint16_t.
        uint16_t w = hd ? 1920 : 720, h = hd ? 1080 : 576;
        Bytes show = pesData({displayDefinition(1, 0, w, h), pageComposition(1, 5, uint8_t(i), 1, {{0, uint16_t((w - r.width) / 2), uint16_t(h - 100)}}),
                              regionComposition(1, r),
                              clutDefinition(1, 0, uint8_t(i), {{1, 235, 128, 128, 0, uint8_t(hd ? 0x40 : 0x80)}, {2, 16, 128, 128, 0, uint8_t(hd ? 0x40 : 0x80)}}),
                              objectData(1, 0, uint8_t(i), hd ? 4 : 2, pixels), endOfDisplaySet(1)});
        // The empty region list is what makes this display set a clear.
        Bytes clear = pesData({pageComposition(1, 5, uint8_t(i + 1), 0, {}), endOfDisplaySet(1)});
        // Subtitles appear on odd seconds and go on even ones: i = 0 gives 1 s and 2 s, i = 99
        // gives 199 s and 200 s, so timestamps rise throughout.
        tsbuild::append(s.ts, tsbuild::packetizePes(kPid, cc, tsbuild::pes(0xBD, 90000 * (2 * i + 1), show)));
        tsbuild::append(s.ts, tsbuild::packetizePes(kPid, cc, tsbuild::pes(0xBD, 90000 * (2 * i + 2), clear)));
        s.pages += 2;
    }
    return s;
}

// Both streams are built on the first call, whichever one is asked for, and then kept. The
// benchmarks call this before their timing loop, so the building is not measured.
const SubtitleStream& subtitles(bool hd) {
    static const SubtitleStream sd = subtitleStream(false), high = subtitleStream(true);
    return hd ? high : sd;
}

// A new session in each iteration keeps one pass from inheriting state from the last; its
// construction and destruction are therefore part of the time.
void BM_DvbSubDecode(benchmark::State& state) {
    const SubtitleStream& s = subtitles(state.range(0));
    for (auto _ : state) {
        subtitles::DvbSubSession session(kPid, -1, -1);
        std::vector<subtitles::RenderedPage> pages;
        subtitles::feedSession(session, s.ts, true, pages);
        // A wrong count reports an error in place of a rate, so a decoder that drops pages cannot
        // look fast.
        if (pages.size() != s.pages) state.SkipWithError("wrong number of pages");
    }
    // The library multiplies the value by the iterations and divides by the time: 200 pages over
    // 10 iterations in 2 s show as 1000 pages/s.
    state.counters["pages/s"] = benchmark::Counter(double(s.pages), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.ts.size()));
}
// Argument 0 is SD and 1 is HD; the number converts to the bool that subtitles() takes.
BENCHMARK(BM_DvbSubDecode)->Arg(0)->Arg(1)->ArgName("hd")->Unit(benchmark::kMillisecond);

// The same through dvbsubFeed: base64 in, JSON with base64 bitmaps out.
void BM_DvbSubFeedVerb(benchmark::State& state) {
    const SubtitleStream& s = subtitles(state.range(0));
    const std::string data = subtitles::encodeBase64(s.ts);
    for (auto _ : state) {
        // Creating the dispatcher, opening the session and assembling the request stay off the
        // clock. The request names session 1, which relies on that being the number of the first
        // session opened in a new dispatcher. The dispatcher's destruction at the end of the body
        // is timed.
        state.PauseTiming();
        rpc::Dispatcher d;
        core::registerDvbSubVerbs(d);
        d.handle(R"({"method":"dvbsubOpen","params":{"pid":261}})");
        std::string request = R"({"method":"dvbsubFeed","params":{"session":1,"flush":true,"data":")" + data + "\"}}";
        state.ResumeTiming();
        std::string reply = d.handle(request);
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["pages/s"] = benchmark::Counter(double(s.pages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DvbSubFeedVerb)->Arg(0)->Arg(1)->ArgName("hd")->Unit(benchmark::kMillisecond);

// ---- teletext ------------------------------------------------------------------

// Data units on the lines of successive fields, as an inserter spreads them.
std::vector<Bytes> unitsOnLines(const std::vector<Bytes>& packets) {
    std::vector<Bytes> units;
    for (size_t i = 0; i < packets.size(); ++i)
        units.push_back(tsbuild::ttx::dataUnit(packets[i], 0x02, i % 32 < 16, uint8_t(7 + i % 16)));
    return units;
}

// Fills a row to the 40 columns of a teletext line. The two control codes set the text colour and
// take one column each. The filler letter depends on column and row, so neighbouring rows differ:
// page 100, row 1 has 17 characters before the filler, which starts at (17 + 1) % 26 = 18, an 's'.
std::string rowText(int page, int row) {
    std::string s = "\x03Page " + std::to_string(page) + " row " + std::to_string(row) + "\x06 ";
    while (s.size() < 40) s += char('a' + (s.size() + size_t(row)) % 26);
    return s;
}

// The packets of one transmission of a page: header, 23 rows and links.
std::vector<Bytes> pagePackets(uint8_t magazine, uint8_t page, uint16_t subcode, const std::string& clock) {
    using namespace tsbuild::ttx;
    HeaderFlags f;
    f.erasePage = true;
    // The header has to come first, because the rows after it carry only their magazine and belong
    // to the page last opened there. With 23 rows and the links, a page is 25 packets.
    std::vector<Bytes> packets{headerPacket(magazine, page, subcode, f, "KORVANE  " + clock)};
    for (uint8_t row = 1; row <= 23; ++row) packets.push_back(rowPacket(magazine, row, rowText(magazine * 100 + page, row)));
    packets.push_back(linksPacket(magazine, {uint16_t(magazine << 8 | 0x00), 0x8FF, 0x8FF, 0x8FF, 0x8FF, 0x100}));
    return packets;
}

// PES packets of 32 units (one frame) each, packetized.
Bytes teletextTs(const std::vector<Bytes>& packets, int64_t& pts, uint8_t& cc, std::vector<Bytes>* pesOut = nullptr) {
    // pts and cc belong to the caller and keep their values between calls, so streams built one
    // after another continue the same timeline and counter.
    Bytes ts;
    for (size_t at = 0; at < packets.size(); at += 32) {
        // The last frame takes what is left and may hold fewer than 32 packets.
        std::vector<Bytes> frame(packets.begin() + std::ptrdiff_t(at), packets.begin() + std::ptrdiff_t(std::min(packets.size(), at + 32)));
        // The timestamp moves on by 3600, or 40 ms, before it is used, so a count starting from 0
        // gives the first PES packet 3600.
        Bytes pes = tsbuild::ttx::teletextPes(pts += 3600, unitsOnLines(frame));
        if (pesOut) pesOut->push_back(pes);
        tsbuild::append(ts, tsbuild::packetizePes(kPid, cc, pes));
    }
    return ts;
}

// A full magazine: pages 100 to 199, every row filled.
struct Magazine {
    Bytes ts;
    // The same PES packets before packetizing, for the libzvbi benchmark, whose demultiplexer
    // takes PES and not a transport stream.
    std::vector<Bytes> pes;
    size_t pages = 100;
};

const Magazine& magazine() {
    static const Magazine m = [] {
        Magazine m;
        std::vector<Bytes> packets;
        for (int p = 0; p < 100; ++p) {
            // Page numbers carry one decimal digit in each half of the byte: p = 42 becomes 0x42.
            auto page = pagePackets(1, uint8_t((p / 10) << 4 | (p % 10)), 0, "12:00:00");
            packets.insert(packets.end(), page.begin(), page.end());
        }
        // A page ends when the next header of its magazine arrives, so this closing header
        // completes page 199. It brings the total to 2501 packets: 78 full PES packets and one of
        // 5.
        packets.push_back(tsbuild::ttx::headerPacket(1, 0xFF, 0, {}, ""));
        int64_t pts = 0;
        uint8_t cc = 0;
        m.ts = teletextTs(packets, pts, cc, &m.pes);
        return m;
    }();
    return m;
}

void BM_TtxDecode(benchmark::State& state) {
    const Magazine& m = magazine();
    for (auto _ : state) {
        teletext::TtxSession session(kPid);
        std::vector<teletext::TtxUpdate> updates;
        teletext::feedSession(session, m.ts, true, updates);
        // Expects exactly 100 pages, so the closing 0xFF header must not be stored as one.
        if (session.decoder.pages.size() != m.pages) state.SkipWithError("wrong number of pages");
    }
    state.counters["pages/s"] = benchmark::Counter(double(m.pages), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.ts.size()));
}
BENCHMARK(BM_TtxDecode)->Unit(benchmark::kMillisecond);

// ttxFeed, then ttxPage for every page of the magazine.
void BM_TtxVerbs(benchmark::State& state) {
    const Magazine& m = magazine();
    const std::string data = subtitles::encodeBase64(m.ts);
    std::vector<std::string> pageRequests;
    // The verb takes the page number as a plain integer whose hex digits are the page: p = 42 asks
    // for 0x142, sent as 322.
    for (int p = 0; p < 100; ++p)
        pageRequests.push_back(R"({"method":"ttxPage","params":{"session":1,"page":)" + std::to_string(0x100 + (p / 10) * 16 + p % 10) + "}}");
    for (auto _ : state) {
        state.PauseTiming();
        rpc::Dispatcher d;
        core::registerTeletextVerbs(d);
        d.handle(R"({"method":"ttxOpen","params":{"pid":261}})");
        std::string request = R"({"method":"ttxFeed","params":{"session":1,"flush":true,"data":")" + data + "\"}}";
        state.ResumeTiming();
        // The feed has to come first, since the requests read the pages it stores. Both are timed,
        // so pages/s covers decoding and fetching together.
        benchmark::DoNotOptimize(d.handle(request).data());
        for (const std::string& r : pageRequests) benchmark::DoNotOptimize(d.handle(r).data());
    }
    state.counters["pages/s"] = benchmark::Counter(double(m.pages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TtxVerbs)->Unit(benchmark::kMillisecond);

#if KV_HAVE_ZVBI
// The reference: libzvbi's PES demultiplexer and decoder on the same PES
// packets, each page also fetched (formatted) once.
void BM_TtxZvbiReference(benchmark::State& state) {
    const Magazine& m = magazine();
    for (auto _ : state) {
        vbi_decoder* vbi = vbi_decoder_new();
        // The handler does nothing, but libzvbi decodes teletext only while a handler for its
        // events is registered.
        vbi_event_handler_register(vbi, VBI_EVENT_TTX_PAGE, [](vbi_event*, void*) {}, nullptr);
        // Without captures the lambda converts to the C callback type, so the decoder reaches it
        // through the user pointer. Timestamps go from 90 kHz units to the seconds that vbi_decode
        // expects.
        auto sliced = [](vbi_dvb_demux*, void* v, const vbi_sliced* lines, unsigned n, int64_t pts) -> vbi_bool {
            vbi_decode(static_cast<vbi_decoder*>(v), const_cast<vbi_sliced*>(lines), int(n), double(pts) / 90000.0);
            return TRUE;
        };
        vbi_dvb_demux* dx = vbi_dvb_pes_demux_new(sliced, vbi);
        for (const Bytes& p : m.pes) vbi_dvb_demux_feed(dx, p.data(), unsigned(p.size()));
        for (int p = 0; p < 100; ++p) {
            vbi_page pg;
            // A page that was fetched holds a reference in the cache and must be released; a
            // failed fetch leaves nothing to release.
            if (vbi_fetch_vt_page(vbi, &pg, 0x100 + (p / 10) * 16 + p % 10, VBI_ANY_SUBNO, VBI_WST_LEVEL_1p5, 25, FALSE))
                vbi_unref_page(&pg);
        }
        // The demultiplexer holds a pointer to the decoder, so it goes first.
        vbi_dvb_demux_delete(dx);
        vbi_decoder_delete(vbi);
    }
    state.counters["pages/s"] = benchmark::Counter(double(m.pages), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TtxZvbiReference)->Unit(benchmark::kMillisecond);
#endif

// An hour (or ten minutes) of a busy service: 8 magazines of 100 pages, one
// page in ten rotating through 8 subpages, the header clock ticking, sent at
// 16 lines per field (800 packets a second). The session's heap after it.
void BM_TtxHourOfBusyService(benchmark::State& state) {
    constexpr int kPacketsPerSecond = 800;
    std::vector<std::vector<Bytes>> cycles;  // 8 rounds through all pages, rotating subpages
    size_t packetsPerCycle = 0;
    for (int round = 0; round < 8; ++round) {
        std::vector<Bytes> packets;
        for (uint8_t mag = 1; mag <= 8; ++mag)
            for (int p = 0; p < 100; ++p) {
                // Pages ending in 0 get subcodes 1 to 8 over the rounds, the others stay at 0.
                // Each magazine thus sends 10 * 8 + 90 = 170 different subpages, and the service
                // 1360.
                uint16_t subcode = p % 10 == 0 ? uint16_t(round + 1) : 0;
                auto page = pagePackets(mag, uint8_t((p / 10) << 4 | (p % 10)), subcode, "12:" + std::to_string(10 + round) + ":00");
                packets.insert(packets.end(), page.begin(), page.end());
            }
        // The same in every round: 8 * 100 * 25 = 20000 packets, or 25 s at 800 a second.
        packetsPerCycle = packets.size();
        cycles.push_back(std::move(packets));
    }
    std::vector<Bytes> cycleTs;
    int64_t pts = 0;
    uint8_t cc = 0;
    for (const auto& c : cycles) cycleTs.push_back(teletextTs(c, pts, cc));
    // Ten minutes are 480000 / 20000 = 24 rounds and an hour is 144, so the eight prepared cycles
    // are replayed 3 or 18 times.
    const size_t rounds = size_t(state.range(0)) * 60 * kPacketsPerSecond / packetsPerCycle;

    for (auto _ : state) {
        // Read after the streams are built and before the session exists, so the difference taken
        // below leaves the input out.
        size_t before = mallinfo2().uordblks;
        teletext::TtxSession session(kPid);
        size_t updates = 0;
        for (size_t i = 0; i < rounds; ++i) {
            // Freed at the end of each round, so updates do not add to the heap attributed to the
            // session.
            std::vector<teletext::TtxUpdate> u;
            teletext::feedSession(session, cycleTs[i % cycleTs.size()], false, u);
            updates += u.size();
        }
        // Has to be read while the session is still alive, or its memory would already be
        // returned.
        size_t held = mallinfo2().uordblks - before;
        size_t subpages = session.decoder.byStamp.size();
        state.counters["session_KiB"] = double(held) / 1024.0;
        state.counters["subpages"] = double(subpages);
        state.counters["bytes/subpage"] = double(held) / double(subpages);
        state.counters["pes"] = double(updates);
    }
    state.counters["hours/s"] = benchmark::Counter(double(state.range(0)) / 60, benchmark::Counter::kIsIterationInvariantRate);
}
// One iteration is enough: the memory counters describe a single session, and each run already
// replays the whole period.
BENCHMARK(BM_TtxHourOfBusyService)->Arg(10)->Arg(60)->ArgName("minutes")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
