// Against a real encoder: ffmpeg re-encodes 2-bit and 4-bit subtitles of our
// own making with its dvbsub encoder; we decode its stream, ffmpeg renders
// the same stream, and the visible pixels must agree. (ffmpeg's 8-bit
// strings end with a single zero byte, which reads differently here: see
// docs/SUBTITLES.md.) Skipped where ffmpeg is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "process.h"
#include "subtitle_fixture.h"
#include "subtitles/dvbsub_session.h"

namespace {

namespace fs = std::filesystem;
using namespace tsbuild::dvbsub;
using subtest::Bytes;

// The raw video that ffmpeg writes has no header, so this size is what cuts it into frames. It
// must match the size ffmpeg renders at.
constexpr int kWidth = 720, kHeight = 576;
constexpr uint16_t kPmtPid = 0x1000, kEncodedPid = 0x0150;

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The bound includes dirs.size() so that an empty last entry is still tried. An empty entry
    // leaves the bare name, which is looked up in the current directory.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    // The empty string means not found, and SetUp turns it into a skip.
    return {};
}

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error; the picture counts at the
    // end of the test then fail.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Four colours for 2-bit regions and sixteen for 4-bit ones, as full-range
// CLUT entries: transparent, then opaque and half-transparent colours.
std::vector<ClutEntry> clut(uint8_t tables, int count) {
    std::vector<ClutEntry> entries;
    // Entry 0 is not sent, so index 0 relies on the decoder's default being transparent. Every
    // third entry is half transparent: i = 3 gives Y 76, Cr 87, Cb 176 and T 128. At i = 15 the
    // values are 220, 195 and 80, still within a byte.
    for (int i = 1; i < count; ++i) {
        uint8_t y = uint8_t(40 + i * 12), cr = uint8_t(60 + i * 9), cb = uint8_t(200 - i * 8);
        entries.push_back({uint8_t(i), y, cr, cb, uint8_t(i % 3 == 0 ? 128 : 0), tables});
    }
    return entries;
}

std::vector<std::vector<uint8_t>> pattern(int w, int h, int colours, int seed) {
    std::vector<std::vector<uint8_t>> rows(size_t(h), std::vector<uint8_t>(size_t(w), 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Long runs, single pixels and transparent gaps.
            int v = (x / (3 + seed) + y / 4 + (x * y + seed) % 7 / 6) % colours;
            // Four pixels in 37 become transparent, and the gap moves three columns to the left
            // with each line, so runs are broken at varying columns.
            if ((x + y * 3 + seed) % 37 < 4) v = 0;
            rows[size_t(y)][size_t(x)] = uint8_t(v);
        }
    return rows;
}

struct Subtitle {
    int bits;  // 2 or 4, or 0 for a page with both
    // Changes run lengths and gaps, so that two subtitles of the same depth still give different
    // pictures.
    int seed;
};

// Region 1 is the 2-bit one and region 2 the 4-bit one; the same number also serves as CLUT id and
// object id, which ties the three segments together. On a page with both, region 1 spans columns
// 60 to 299 and region 2 starts at 380, so they do not overlap.
Bytes displaySet(const Subtitle& s, uint8_t version) {
    const uint16_t page = 1;
    std::vector<Bytes> segments{pageComposition(page, 10, version, 1, s.bits == 0 ? std::vector<PageRegion>{{1, 60, 400}, {2, 380, 440}}
                                                                                  : std::vector<PageRegion>{{s.bits == 2 ? uint8_t(1) : uint8_t(2), 100, 420}})};
    auto add = [&](uint8_t id, int bits, int w, int h) {
        Region r;
        r.regionId = id;
        r.version = version;
        r.width = uint16_t(w);
        r.height = uint16_t(h);
        r.depth = bits == 2 ? 1 : 2;
        r.clutId = id;
        r.objects = {{id, 0, 0}};
        segments.push_back(regionComposition(page, r));
        // The flag picks which table of the CLUT the entries go into and must match the region's
        // depth: 0x80 for 2-bit, 0x40 for 4-bit.
        segments.push_back(clutDefinition(page, id, version, clut(bits == 2 ? 0x80 : 0x40, bits == 2 ? 4 : 16)));
        segments.push_back(objectData(page, id, version, bits, pattern(w, h, bits == 2 ? 4 : 16, s.seed)));
    };
    // Written as exclusions so that bits 0 passes both tests and adds both regions.
    if (s.bits != 4) add(1, 2, 240, 36);
    if (s.bits != 2) add(2, 4, 200, 48);
    segments.push_back(endOfDisplaySet(page));
    return pesData(segments);
}

// A composition that lists no regions takes the subtitle off the screen. Our decoder reports it as
// a page without regions, which the test leaves out.
Bytes clearSet(uint8_t version) { return pesData({pageComposition(1, 10, version, 0, {}), endOfDisplaySet(1)}); }

// A programme with one subtitle stream: PAT and PMT, then the subtitles one
// second apart, each cleared half a second later.
Bytes sourceStream(const std::vector<Subtitle>& subtitles) {
    uint8_t patCc = 0, pmtCc = 0, subCc = 0;
    Bytes ts;
    auto tables = [&] {
        tsbuild::append(ts, tsbuild::packetizeSection(0, patCc, tsbuild::pat(1, 0, {{1, kPmtPid}})));
        tsbuild::append(ts, tsbuild::packetizeSection(
                                kPmtPid, pmtCc,
                                tsbuild::pmt(1, subtest::kPid, 0, {{0x06, subtest::kPid, tsbuild::subtitling({{"eng", 0x10, 1, 1}})}})));
    };
    int64_t pts = 90000;
    // Counts display sets, shown and cleared alike, so it rises by two per subtitle; the mask
    // keeps it within the four bits of the version field.
    uint8_t version = 0;
    for (const Subtitle& s : subtitles) {
        tables();
        tsbuild::PesOptions o;
        o.pts = pts;
        o.dataAlignment = true;
        // The last argument is the same moment on the 27 MHz clock: 90000 ticks of the 90 kHz PTS
        // times 300 is 27000000, one second.
        tsbuild::append(ts, tsbuild::packetizePes(subtest::kPid, subCc, tsbuild::pes(0xBD, displaySet(s, version++ & 15), o), true, pts * 300));
        o.pts = pts + 45000;
        tsbuild::append(ts, tsbuild::packetizePes(subtest::kPid, subCc, tsbuild::pes(0xBD, clearSet(version++ & 15), o), false, (pts + 45000) * 300));
        pts += 90000;
    }
    tables();
    return ts;
}

using Picture = std::vector<uint32_t>;  // RGBA, R << 24 | G << 16 | B << 8 | A

// Starts from a fully transparent frame and paints the regions in order, a later one over an
// earlier one. Pixels beyond the right or bottom edge, or with an index outside the palette, are
// left out.
Picture compose(const subtitles::RenderedPage& page) {
    Picture pic(size_t(kWidth * kHeight), 0);
    for (const auto& r : page.regions)
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                int px = r.x + x, py = r.y + y;
                uint8_t index = r.pixels[size_t(y * r.width + x)];
                if (px < kWidth && py < kHeight && index < r.palette.size()) pic[size_t(py * kWidth + px)] = r.palette[index];
            }
    return pic;
}

bool visible(uint32_t c) { return (c & 0xFF) != 0; }

// Empty when the visible pixels agree: the same pixels are visible, each
// of our colours always meets the same colour of ffmpeg's (our YCrCb
// conversion is full range, ffmpeg's is studio range, so the values differ
// a little) and alpha is the same.
std::string compare(const Picture& ours, const Picture& theirs) {
    // Remembers, for each of our colours, the first ffmpeg colour found at the same pixel.
    std::map<uint32_t, uint32_t> meets;
    for (size_t i = 0; i < ours.size(); ++i) {
        uint32_t a = ours[i], b = theirs[i];
        std::string at = " at (" + std::to_string(i % kWidth) + ", " + std::to_string(i / kWidth) + ")";
        if (visible(a) != visible(b)) return std::string(visible(a) ? "only we show a pixel" : "only ffmpeg shows a pixel") + at;
        if (!visible(a)) continue;
        if ((a & 0xFF) != (b & 0xFF)) return "alpha " + std::to_string(a & 0xFF) + " vs " + std::to_string(b & 0xFF) + at;
        // The difference between the two YCrCb ranges is allowed up to 32 steps in each of red,
        // green and blue.
        for (int shift : {24, 16, 8})
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 32) return "colour too far" + at;
        // When the key exists, emplace changes nothing and returns the earlier entry, so b is
        // checked against the first meeting. Two of our colours may still share one of ffmpeg's.
        auto [it, inserted] = meets.emplace(a, b);
        if (!inserted && it->second != b) return "one of our colours meets two of ffmpeg's" + at;
    }
    return {};
}

class FfmpegInterop : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeg_ = findProgram("ffmpeg");
        if (ffmpeg_.empty()) GTEST_SKIP() << "ffmpeg is not installed: the real-encoder check of DVB subtitles is skipped";
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/kv-dvbsub-interop-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        // TearDown also runs after a skip, when no directory was made and dir_ is still empty.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Returns void because the ASSERT macros need it. A failure here ends only this helper, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void ffmpeg(std::vector<std::string> args) {
        std::vector<std::string> argv{ffmpeg_, "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        tools::Process::Options o;
        o.pipeStdin = false;
        o.pipeStdout = false;
        tools::Process p = tools::Process::spawn(argv, o);
        // Reads the error output before waiting, so that the child cannot block on a full pipe
        // while we wait for its exit.
        std::string err = p.readStderr(120000);
        ASSERT_EQ(p.wait(120000), std::optional<int>(0)) << err;
    }

    std::string ffmpeg_;
    fs::path dir_;
};

TEST_F(FfmpegInterop, VisiblePixelsAgreeWithFfmpegsOwnRendering) {
    std::vector<Subtitle> subtitles = {{2, 0}, {4, 1}, {0, 2}, {2, 3}, {4, 4}};
    fs::path source = dir_ / "source.ts", encoded = dir_ / "encoded.ts", frames = dir_ / "frames.rgba";
    {
        Bytes src = sourceStream(subtitles);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // ffmpeg opens it.
        std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(src.data()), std::streamsize(src.size()));
    }
    ASSERT_NO_FATAL_FAILURE(ffmpeg({"-i", source.string(), "-map", "0:s:0", "-c:s", "dvbsub", "-streamid",
                                    "0:" + std::to_string(kEncodedPid), "-f", "mpegts", encoded.string()}));
    ASSERT_NO_FATAL_FAILURE(ffmpeg({"-i", encoded.string(), "-filter_complex", "[0:s:0]format=rgba", "-fps_mode",
                                    "passthrough", "-f", "rawvideo", frames.string()}));

    // ffmpeg's pictures: every frame that shows something, once.
    Bytes raw = readFile(frames);
    const size_t frameBytes = size_t(kWidth * kHeight * 4);
    ASSERT_EQ(raw.size() % frameBytes, 0u);
    std::vector<Picture> theirs;
    for (size_t at = 0; at < raw.size(); at += frameBytes) {
        Picture p(size_t(kWidth * kHeight));
        bool any = false;
        for (size_t i = 0; i < p.size(); ++i) {
            const uint8_t* px = &raw[at + i * 4];
            p[i] = uint32_t(px[0]) << 24 | uint32_t(px[1]) << 16 | uint32_t(px[2]) << 8 | px[3];
            any = any || visible(p[i]);
        }
        // Blank frames are dropped and repeats of the last kept picture are merged. Since blanks
        // are not kept, two equal subtitles in a row would also merge, which is why neighbours in
        // the list differ.
        if (any && (theirs.empty() || theirs.back() != p)) theirs.push_back(std::move(p));
    }

    // Ours, from ffmpeg's stream.
    subtitles::DvbSubSession session(kEncodedPid, -1, -1);
    std::vector<subtitles::RenderedPage> pages;
    subtitles::feedSession(session, readFile(encoded), true, pages);
    std::vector<Picture> ours;
    for (const auto& page : pages)
        if (!page.regions.empty()) ours.push_back(compose(page));

    // Both counts are checked first, because the loop pairs the pictures by index.
    ASSERT_EQ(ours.size(), subtitles.size());
    ASSERT_EQ(theirs.size(), subtitles.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(compare(ours[i], theirs[i]), "") << "subtitle " << i;
}

}  // namespace
