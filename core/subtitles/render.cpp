// Rendering of a page: regions filled, objects drawn, palettes chosen.
#include <algorithm>

#include "subtitles/clut.h"
#include "subtitles/dvbsub_decoder.h"
#include "subtitles/pixel_data.h"

namespace subtitles {
namespace {

// The longest palette entry in the reply ("4294967295,") and what a region
// object takes besides its pixels and palette.
constexpr uint64_t kPaletteEntryBytes = 11;
constexpr uint64_t kRegionOverheadBytes = 96;

size_t paletteLength(int32_t depth) { return depth == 3 ? 256 : depth == 2 ? 16 : 4; }

std::vector<uint32_t> paletteOf(const DvbSubDecoder& d, const SubRegion& region) {
    auto it = d.cluts.find(region.clutId);
    const SubClut& clut = it != d.cluts.end() ? it->second : defaultClut();
    if (region.depth == 3) return {clut.eight.begin(), clut.eight.end()};
    if (region.depth == 2) return {clut.four.begin(), clut.four.end()};
    return {clut.two.begin(), clut.two.end()};
}

// The region a page entry places, when it exists and has a size that can
// be rendered.
const SubRegion* renderable(const DvbSubDecoder& d, const PageRegion& placed) {
    auto it = d.regions.find(placed.regionId);
    if (it == d.regions.end()) return nullptr;
    const SubRegion& r = it->second;
    if (r.width < 1 || r.width > kMaxRegionSide || r.height < 1 || r.height > kMaxRegionSide) return nullptr;
    return &r;
}

bool showsAnything(const std::vector<uint8_t>& pixels, const std::vector<uint32_t>& palette) {
    // Which indices are visible, once, instead of a look-up per pixel.
    std::array<bool, 256> visible{};
    for (size_t i = 0; i < palette.size(); ++i) visible[i] = (palette[i] & 0xFF) != 0;
    return std::any_of(pixels.begin(), pixels.end(), [&](uint8_t p) { return visible[p]; });
}

}  // namespace

uint64_t pageAllowance(int32_t displayWidth, int32_t displayHeight) {
    uint64_t shown = uint64_t(std::clamp(displayWidth, 0, kMaxDisplayWidth)) *
                     uint64_t(std::clamp(displayHeight, 0, kMaxDisplayHeight));
    return std::max(shown, kHdPixels);
}

uint64_t replyBytes(int32_t width, int32_t height, int32_t depth) {
    uint64_t area = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    return (area + 2) / 3 * 4 + paletteLength(depth) * kPaletteEntryBytes + kRegionOverheadBytes;
}

void renderPage(DvbSubDecoder& d, RenderBudget& budget, std::vector<RenderedPage>& out) {
    d.pagePending = false;
    // The page's needs are weighed before anything is drawn: a page without
    // some of its regions would show a different subtitle, and one without
    // any would clear the screen, so a page that does not fit is left out.
    uint64_t area = 0, cost = 0;
    for (const PageRegion& placed : d.pageRegions) {
        if (const SubRegion* r = renderable(d, placed)) {
            area += uint64_t(r->width) * uint64_t(r->height);
            cost += replyBytes(r->width, r->height, r->depth);
        }
    }
    if (area > pageAllowance(d.displayWidth, d.displayHeight) || cost > budget.replyBytes) return;
    budget.replyBytes -= cost;

    RenderedPage page;
    page.pts = d.pagePts;
    page.timeout = d.pageTimeout;
    page.width = d.displayWidth;
    page.height = d.displayHeight;
    for (const PageRegion& placed : d.pageRegions) {
        const SubRegion* found = renderable(d, placed);
        if (!found) continue;
        const SubRegion& region = *found;
        RenderedRegion rendered;
        rendered.pixels.assign(size_t(region.width) * size_t(region.height), region.fillFlag ? region.fillCode : 0);
        Canvas canvas{rendered.pixels.data(), region.width, region.height, region.depth};
        for (const SubRegionObject& ref : region.objects) {
            auto object = d.objects.find(ref.objectId);
            if (object == d.objects.end()) continue;
            // Map tables loaded in the top field stay in force for the bottom.
            MapTables maps;
            decodeField(object->second.topField, ref.y, ref.x, canvas, maps, budget.steps);
            decodeField(object->second.bottomField, int64_t(ref.y) + 1, ref.x, canvas, maps, budget.steps);
            // Decoding that ran out of steps left the page unfinished.
            if (budget.steps == 0) return;
        }
        rendered.palette = paletteOf(d, region);
        if (!showsAnything(rendered.pixels, rendered.palette)) continue;
        rendered.x = placed.x;
        rendered.y = placed.y;
        rendered.width = region.width;
        rendered.height = region.height;
        page.regions.push_back(std::move(rendered));
    }
    out.push_back(std::move(page));
}

}  // namespace subtitles
