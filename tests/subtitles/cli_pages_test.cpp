// korvane-cli's subs and teletext commands on the built-in sample, against
// the real service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <regex>

#include "core_process.h"
#include "subtitles/dvbsub_session.h"

namespace {

constexpr int kMs = 60000;
const char* const kSample = KV_SAMPLE_TS;

using kvtest::CliRun;

CliRun cli(const std::vector<std::string>& args) { return kvtest::runCli(args, "", kMs); }

// The pattern matches only sequences that end in m, the ones that set colours. They have to go
// before a position or width is checked, because they add bytes that take up no column.
std::string withoutEscapes(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps test processes that run side by side from sharing a path, but two objects
// with the same name in one process would still collide. Removal sits in the destructor so that it
// also happens when a failed ASSERT returns early.
struct Temp {
    std::string path;
    explicit Temp(const std::string& name) : path("/tmp/kv-cli-pages-" + std::to_string(getpid()) + "-" + name) {}
    ~Temp() { std::remove(path.c_str()); }
};

// The second page of the sample with something on it, decoded here.
subtitles::RenderedPage secondSubtitle() {
    std::ifstream in(kSample, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    subtitles::DvbSubSession s(0x105, -1, -1);
    std::vector<subtitles::RenderedPage> pages;
    subtitles::feedSession(s, bytes, true, pages);
    int shown = 0;
    for (auto& p : pages)
        if (!p.regions.empty() && ++shown == 2) return p;
    // ASSERT macros need a void function, so the failure is only recorded here. The caller's check
    // for exactly one region then stops the test on the empty page.
    ADD_FAILURE() << "the sample has fewer than two subtitles";
    return {};
}

TEST(CliPages, SubtitleAsAPamFileHoldsTheDecodedPixels) {
    Temp pam("page.pam");
    CliRun r = cli({"subs", "0x105", kSample, "--show", "2", "--pam", pam.path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The page numbers on stderr count clears as well, so page 2 there is an empty one, while
    // --show 2 picks the second page that has regions.
    EXPECT_NE(r.err.find("page 2: pts 2.920 s, 0 regions (clears the screen)"), std::string::npos) << r.err;

    std::string file = readFile(pam.path);
    const std::string header = "P7\nWIDTH 720\nHEIGHT 576\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    ASSERT_EQ(file.substr(0, header.size()), header);
    ASSERT_EQ(file.size(), header.size() + 720 * 576 * 4);
    subtitles::RenderedPage page = secondSubtitle();
    ASSERT_EQ(page.regions.size(), 1u);
    const auto& region = page.regions[0];
    size_t checked = 0;
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x) {
            // Pixels outside the region must be four zero bytes, which is transparent black,
            // because the file covers the whole 720x576 display and not just the region.
            uint32_t want = 0;
            int rx = x - region.x, ry = y - region.y;
            if (rx >= 0 && ry >= 0 && rx < region.width && ry < region.height)
                want = region.palette[region.pixels[size_t(ry * region.width + rx)]];
            const unsigned char* px = reinterpret_cast<const unsigned char*>(file.data()) + header.size() + (size_t(y) * 720 + size_t(x)) * 4;
            uint32_t got = uint32_t(px[0]) << 24 | uint32_t(px[1]) << 16 | uint32_t(px[2]) << 8 | px[3];
            ASSERT_EQ(got, want) << "at (" << x << ", " << y << ")";
            checked += want != 0;
        }
    // Without this count, a blank image compared with a blank page would pass.
    EXPECT_GT(checked, 1000u);
}

TEST(CliPages, SubtitlePreviewAndPpm) {
    // 261 is 0x105 in decimal, so this also covers the other way of writing a PID.
    CliRun r = cli({"subs", "261", kSample, "--columns", "60"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("subtitle page 1 of 12 (display 720x576):\n", 0), 0u) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("\x1b[38;2;"), std::string::npos);
    // Every line of the preview fits the asked width.
    std::string plain = withoutEscapes(r.out);
    size_t lines = 0;
    for (size_t at = plain.find('\n') + 1; at < plain.size(); ++lines) {
        size_t end = plain.find('\n', at);
        std::string line = plain.substr(at, end - at);
        EXPECT_LE(line.size() / 3, 60u);  // U+2580 is three bytes
        at = end + 1;
    }
    // 37 lines at 14 to a row are 2.6 rows, rounded up to 3.
    EXPECT_EQ(lines, 3u);  // 29 + 8 lines of margin, 14 to a row at 7 pixels per column

    Temp ppm("page.ppm");
    r = cli({"subs", "0x105", kSample, "--ppm", ppm.path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = readFile(ppm.path);
    EXPECT_EQ(file.substr(0, 15), "P6\n720 576\n255\n");
    // PPM has no alpha channel, hence three bytes per pixel after the 15-byte header, where the
    // PAM file has four.
    EXPECT_EQ(file.size(), 15u + 720 * 576 * 3);
}

TEST(CliPages, TeletextPageAsColouredText) {
    CliRun r = cli({"teletext", "0x106", "100", kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string plain = withoutEscapes(r.out);
    // Comparing rfind from position 0 with 0 is a prefix test: the title must be the very first
    // output.
    EXPECT_EQ(plain.rfind("teletext page 100, subpage 0 (stored: 0)\n", 0), 0u) << plain;
    EXPECT_NE(plain.find("\n  KORVANE TELETEXT  "), std::string::npos) << plain;
    EXPECT_NE(plain.find("\n Welcome to the built-in sample."), std::string::npos) << plain;
    // The index row: red, then green text.
    EXPECT_NE(r.out.find("\x1b[38;2;255;0;0mIndex"), std::string::npos);
    EXPECT_NE(r.out.find("\x1b[38;2;0;255;0mNews"), std::string::npos);
    // 25 rows after the title line.
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 26);

    r = cli({"teletext", "0x106", "888", kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", subtitles\n"), std::string::npos);
}

// Status 2 stands for arguments that are refused or a file that cannot be read, and status 1 for a
// readable sample that lacks the requested page. 8192 is the first value past the 13-bit PID
// range, and 99 the last number below the teletext pages.
TEST(CliPages, Failures) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"no PID", {"subs"}, 2, "a PID (0-8191) is needed"},
        {"PID out of range", {"subs", "8192", kSample}, 2, "a PID (0-8191) is needed"},
        {"both image kinds", {"subs", "1", kSample, "--ppm", "a", "--pam", "b"}, 2, "exclude each other"},
        {"a page that is no teletext page", {"teletext", "0x106", "99", kSample}, 2, "a teletext page (100-8FF)"},
        {"a missing file", {"subs", "0x105", "/nonexistent/x.ts"}, 2, "/nonexistent/x.ts"},
        {"no subtitles on that PID", {"subs", "0x106", kSample}, 1, "no page 1 to show"},
        {"fewer subtitles than asked for", {"subs", "0x105", kSample, "--show", "7"}, 1, "no page 7 to show"},
        {"a page that never came", {"teletext", "0x106", "150", kSample}, 1, "page 150 not received"},
    };
    for (const auto& c : cases) {
        CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
}

}  // namespace
