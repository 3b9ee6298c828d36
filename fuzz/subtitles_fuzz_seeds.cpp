// Writes the seed files of dvbsub_feed_fuzz and ttx_feed_fuzz:
//   subtitles_fuzz_seeds DIR
// makes DIR/dvbsub_feed_fuzz/* and DIR/ttx_feed_fuzz/*. The first byte of
// each seed is the target's mode (see subtitles_fuzz_input.h).
#include <cstdio>
#include <string>
#include <vector>

#include "subtitles_fuzz_input.h"
#include "tsbuild_dvbsub.h"
#include "tsbuild_teletext.h"

namespace {

using tsbuild::Bytes;

// Opening with "wb" replaces an existing file but creates no directory, so the parent of the path
// must exist. Failure to open is reported with perror, while a short write or failed close shows
// only in the result.
bool write(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that it also runs after a short write. Buffered
    // bytes may reach the disk only here, so its result counts too.
    return std::fclose(f) == 0 && ok;
}

// Display sets with every segment type and each pixel depth.
std::vector<Bytes> displaySets() {
    using namespace tsbuild::dvbsub;
    const uint16_t page = 1;
    std::vector<Bytes> sets;
    // One set per depth, whose value doubles as the region and object id: depth 1 has 2-bit
    // pixels, 2 has 4-bit and 3 has 8-bit.
    for (uint8_t depth : {1, 2, 3}) {
        int bits = depth == 1 ? 2 : depth == 2 ? 4 : 8;
        Region r;
        r.regionId = depth;
        r.width = 24;
        r.height = 6;
        r.depth = depth;
        r.clutId = 1;
        r.fill = true;
        r.fillCode = 1;
        r.objects = {{depth, 2, 1}};
        // The 20 by 4 object placed at (2, 1) ends at column 22 and row 5, inside the 24 by 6
        // region.
        std::vector<std::vector<uint8_t>> pixels(4, std::vector<uint8_t>(20));
        // Codes change every three pixels and shift by one per row, giving short runs. The largest
        // sum is 19 / 3 + 3 = 9, so only the 2-bit case wraps, there to 1.
        for (size_t y = 0; y < 4; ++y)
            for (size_t x = 0; x < 20; ++x) pixels[y][x] = uint8_t((x / 3 + y) % (bits == 2 ? 4 : 16));
        sets.push_back(pesData({displayDefinition(page, 0, 720, 576), pageComposition(page, 5, depth, 1, {{depth, 40, 400}}),
                                regionComposition(page, r),
                                clutDefinition(page, 1, depth, {{1, 235, 128, 128, 0}, {2, 82, 240, 90, 64, 0xE0, false}}),
                                objectData(page, depth, depth, bits, pixels), endOfDisplaySet(page)}));
    }
    // Map-table loads, and a region of the largest page a display can show,
    // as wide as a region may be, with an object that overruns it.
    Bytes maps = {0x20, 0x12, 0x34, 0x21, 1, 2, 3, 4, 0x22};
    // Appends sixteen evenly spaced values, 0, 17, 34 and so on up to 255.
    for (int i = 0; i < 16; ++i) maps.push_back(uint8_t(i * 17));
    tsbuild::append(maps, {0x10, 0x5A, 0x00, 0x00, 0xF0, 0x12, 0x00, 0xFF, 0x07, 0x00, 0x00, 0xF0});
    Region big;
    big.regionId = 9;
    big.width = 4096;
    big.height = 2025;
    big.depth = 3;
    // Only 6 columns and 2 rows of the region remain to the right of and below this position.
    big.objects = {{9, 4090, 2023}};
    sets.push_back(pesData({pageComposition(page, 5, 10, 0, {}), endOfDisplaySet(page)}));
    // Last, and in a seed of its own: it is slow to render.
    sets.push_back(pesData({displayDefinition(page, 0, 3840, 2160), pageComposition(page, 5, 9, 2, {{9, 0, 0}}),
                            regionComposition(page, big), objectDataBlocks(page, 9, 0, maps, {})}));
    // main takes the back element as the largest set, so new sets must go in before it.
    return sets;
}

// Pages of `count` visible regions of w x h, twenty times over in one
// display set: more than a display shows or a feed renders.
Bytes crammedPages(uint16_t w, uint16_t h, int count, uint16_t displayWidth, uint16_t displayHeight) {
    using namespace tsbuild::dvbsub;
    const uint16_t page = 1;
    std::vector<PageRegion> placed;
    // Two columns, filled row by row: four regions of 1920 x 1080 land at (0, 0), (1920, 0), (0,
    // 1080) and (1920, 1080), exactly covering 3840 x 2160.
    for (int i = 0; i < count; ++i) placed.push_back({uint8_t(i), uint16_t(i % 2 * w), uint16_t(i / 2 * h)});
    std::vector<Bytes> segments;
    // A display width of 0 leaves the display definition out of the set.
    if (displayWidth) segments.push_back(displayDefinition(page, 0, displayWidth, displayHeight));
    segments.push_back(pageComposition(page, 5, 0, 1, placed));
    for (int i = 0; i < count; ++i) {
        Region r;
        r.regionId = uint8_t(i);
        r.width = w;
        r.height = h;
        r.depth = 1;
        r.fill = true;
        r.fillCode = 1;
        segments.push_back(regionComposition(page, r));
    }
    // Nineteen further compositions join the one above to make twenty. They place the same regions
    // again, which are defined only once.
    for (int i = 1; i < 20; ++i) segments.push_back(pageComposition(page, 5, uint8_t(i), 0, placed));
    segments.push_back(endOfDisplaySet(page));
    return pesData(segments);
}

// Order matters: rows and enhancement packets carry a magazine but no page number, so they belong
// to the page its last header opened. Some literals are split because a hex escape would swallow a
// following letter such as the D of "Double".
std::vector<Bytes> teletextPackets() {
    using namespace tsbuild::ttx;
    HeaderFlags f;
    f.nationalOption = 1;
    f.erasePage = true;
    return {headerPacket(1, 0x00, 0x0001, f, "KORVANE  12:00:00"),
            rowPacket(1, 1, "\x0D\x03" "Double height\x0C"),
            rowPacket(1, 2, "\x11\x1E\x35\x13\x7F\x1A\x21\x19\x41\x1F"),
            rowPacket(1, 3, "\x01\x1D\x02" "boxed\x0B\x0B" "x\x0A\x08\x18" "z"),
            enhancementPacket(1, 0, {{43, 0x04, 0}, {10, 0x12, 'e'}, {11, 0x0F, 0x56}, {40, 0x04, 0}, {2, 0x1F, 'Z'}}),
            linksPacket(1, {0x101, 0x8A0, 0x1FF, 0x8FF, 0x300, 0x100}),
            headerPacket(2, 0x00, 0, {}, "serial"),
            headerPacket(1, 0xFF, 0, {}, "")};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: subtitles_fuzz_seeds DIR\n");
        return 1;
    }
    const std::string dvb = std::string(argv[1]) + "/dvbsub_feed_fuzz/";
    const std::string ttx = std::string(argv[1]) + "/ttx_feed_fuzz/";

    std::vector<Bytes> sets = displaySets();
    Bytes largest = sets.back();
    // Removed here so that neither seed built from the remaining sets has to render it.
    sets.pop_back();
    Bytes stream;
    uint8_t cc = 0;
    int64_t pts = 90000;
    // The increment happens before the call, so the first set is stamped 180000 and each later one
    // 90000 ticks, or one second, after. The continuity counter carries over from one PES to the
    // next.
    for (const Bytes& set : sets) tsbuild::append(stream, fuzzsub::pesPackets(set, pts += 90000, cc));
    // For example 0x3E gives 186 bytes and 0x3F gives 189, just either side of a 188-byte
    // transport packet.
    const Bytes chunking = {0x10, 0x3E, 0x01, 0x80, 0x22, 0x05, 0x3F, 0x7F};  // chunk sizes / 3

    std::vector<Bytes> packets = teletextPackets();
    std::vector<Bytes> units;
    for (const Bytes& p : packets) units.push_back(tsbuild::ttx::dataUnit(p));
    cc = 0;
    Bytes ttxStream = tsbuild::packetizePes(fuzzsub::kPid, cc, tsbuild::ttx::teletextPes(1000, units));
    // Packets follow the mode byte back to back, without the length prefixes joinPieces would add.
    Bytes rawPackets = {2};
    for (const Bytes& p : packets) tsbuild::append(rawPackets, p);
    // More subpages than the target's pool leaves its session.
    Bytes manySubpages = {2};
    for (int page = 0; page < 80; ++page)
        tsbuild::append(manySubpages, tsbuild::ttx::headerPacket(1, uint8_t(page), uint16_t(page % 3), {}, ""));

    // The first failed write skips the rest and makes the exit status 1, with files already
    // written left in place. joinPieces stores each length in two bytes, so a piece must stay
    // below 65536 bytes to be read back whole.
    bool ok = write(dvb + "stream-learned-page", tsbuild::cat({Bytes{0x00}, chunking, stream})) &&
              write(dvb + "segments-given-page", fuzzsub::joinPieces({0x03}, sets)) &&
              write(dvb + "largest-region", fuzzsub::joinPieces({0x03}, {largest})) &&
              write(dvb + "four-largest-regions-twenty-pages", fuzzsub::joinPieces({0x03}, {crammedPages(4096, 4096, 4, 0, 0)})) &&
              write(dvb + "uhd-screens-twenty-pages", fuzzsub::joinPieces({0x03}, {crammedPages(1920, 1080, 4, 3840, 2160)})) &&
              write(ttx + "stream", tsbuild::cat({Bytes{0x00}, chunking, ttxStream})) &&
              write(ttx + "payload", fuzzsub::joinPieces({0x01}, {tsbuild::ttx::pesData(units)})) &&
              write(ttx + "packets", rawPackets) && write(ttx + "more-subpages-than-the-pool", manySubpages);
    return ok ? 0 : 1;
}
