// Display-set state of one DVB subtitle stream (EN 300 743) and the pages
// rendered from it.
//
// Bounds contract (hostile streams): stored object pixel data is limited to
// kMaxObjectBytes per session (an object that would exceed it is ignored);
// a region is rendered only when its width and height are 1..4096. A page is
// rendered whole or not at all: it is left out of the feed's output when its
// regions together cover more pixels than pageAllowance() grants the display,
// when they would take more of the reply than is left of
// RenderBudget::kFeedReplyBytes, or when the feed's RenderBudget::kFeedSteps
// steps of pixel decoding run out while it is drawn. A page left out is never
// sent as one without regions, which would tell the application to clear
// the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace subtitles {

inline constexpr int32_t kMaxRegionSide = 4096;
inline constexpr size_t kMaxObjectBytes = size_t(16) << 20;
// The largest display a service defines (UHD), and the one every page may
// fill whatever its display definition says (HD), since streams that draw
// on an HD raster without defining the display exist.
inline constexpr int32_t kMaxDisplayWidth = 3840;
inline constexpr int32_t kMaxDisplayHeight = 2160;
inline constexpr uint64_t kHdPixels = uint64_t(1920) * 1080;

struct SubRegionObject {
    int32_t objectId = 0;
    int32_t x = 0;  // relative to the region
    int32_t y = 0;
};

struct SubRegion {
    int32_t regionId = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;  // coded region_depth: 1 = 2-bit, 2 = 4-bit, 3 = 8-bit
    int32_t clutId = 0;
    bool fillFlag = false;
    uint8_t fillCode = 0;
    std::vector<SubRegionObject> objects;
};

// Colours packed as R << 24 | G << 16 | B << 8 | A (A 255 opaque).
struct SubClut {
    std::array<uint32_t, 4> two{};
    std::array<uint32_t, 16> four{};
    std::array<uint32_t, 256> eight{};
};

// Raw pixel-data sub-blocks, decoded only when a page is rendered, since
// their meaning depends on the depth of the region that places them.
struct SubObject {
    std::vector<uint8_t> topField;
    std::vector<uint8_t> bottomField;
};

struct PageRegion {
    int32_t regionId = 0;
    int32_t x = 0;
    int32_t y = 0;
};

struct RenderedRegion {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height palette indices, row by row
    std::vector<uint32_t> palette;
};

struct RenderedPage {
    int64_t pts = -1;
    int32_t timeout = 0;
    int32_t width = 0;   // display size
    int32_t height = 0;
    std::vector<RenderedRegion> regions;
};

// What one feed may spend on rendering. Regions are charged what they take
// in the reply (replyBytes), whether they turn out visible or not, and the
// pixel decoding of their objects costs a step per code read and per pixel
// stored. A full screen of the largest display takes 10.6 MiB of base64 and
// about 2 steps a pixel (each pixel stored once, at most a code read for
// each), so one feed renders any page a display can show, however many
// regions it is cut into, and no more than that however many pages the
// stream crams into one feed.
struct RenderBudget {
    static constexpr uint64_t kFeedReplyBytes = uint64_t(12) << 20;
    static constexpr uint64_t kFeedSteps = uint64_t(4) * kMaxDisplayWidth * kMaxDisplayHeight;
    uint64_t replyBytes = kFeedReplyBytes;
    uint64_t steps = kFeedSteps;
};

struct DvbSubDecoder {
    int32_t displayWidth = 720;
    int32_t displayHeight = 576;
    int32_t pageTimeout = 0;
    std::vector<PageRegion> pageRegions;
    std::map<int32_t, SubRegion> regions;
    std::map<int32_t, SubClut> cluts;
    std::map<int32_t, SubObject> objects;
    int64_t pagePts = -1;
    bool pagePending = false;
    size_t objectBytes = 0;  // pixel data held in objects
};

// Decodes one display set (data_identifier, subtitle_stream_id, segments)
// and appends the pages it completes.
void decodeDisplaySet(DvbSubDecoder& decoder, std::span<const uint8_t> data, int64_t pts, RenderBudget& budget,
                      std::vector<RenderedPage>& out);

// Renders the pending page, clears pagePending and appends the page to
// `out` unless a bound leaves it out.
void renderPage(DvbSubDecoder& decoder, RenderBudget& budget, std::vector<RenderedPage>& out);

// Pixels that the regions of one page may cover together: the display, at
// most 3840 x 2160, and at least 1920 x 1080.
uint64_t pageAllowance(int32_t displayWidth, int32_t displayHeight);

// The bytes a rendered region of that size and depth takes in the reply:
// base64 pixels, palette numbers and the member names.
uint64_t replyBytes(int32_t width, int32_t height, int32_t depth);

}  // namespace subtitles
