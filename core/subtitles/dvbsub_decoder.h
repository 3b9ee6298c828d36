// Display-set state of one DVB subtitle stream (EN 300 743) and the pages
// rendered from it.
//
// Bounds contract (hostile streams): stored object pixel data is limited to
// kMaxObjectBytes per session (an object that would exceed it is ignored);
// a region is rendered only when its width and height are 1..4096; and one
// feed renders at most RenderBudget::kFeedPixels pixels of regions and spends
// at most RenderBudget::kFeedSteps steps decoding pixel codes, leaving out
// the regions (or the rest of the pixel data) beyond that.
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

// What one feed may spend on rendering.
struct RenderBudget {
    static constexpr uint64_t kFeedPixels = uint64_t(4) * kMaxRegionSide * kMaxRegionSide;
    static constexpr uint64_t kFeedSteps = uint64_t(1) << 28;
    uint64_t pixels = kFeedPixels;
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

// Renders the pending page and clears pagePending.
RenderedPage renderPage(DvbSubDecoder& decoder, RenderBudget& budget);

}  // namespace subtitles
