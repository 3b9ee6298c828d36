// Rendering of a page: regions filled, objects drawn, palettes chosen.
#include <algorithm>

#include "subtitles/clut.h"
#include "subtitles/dvbsub_decoder.h"
#include "subtitles/pixel_data.h"

namespace subtitles {
namespace {

std::vector<uint32_t> paletteOf(const DvbSubDecoder& d, const SubRegion& region) {
    auto it = d.cluts.find(region.clutId);
    const SubClut& clut = it != d.cluts.end() ? it->second : defaultClut();
    if (region.depth == 3) return {clut.eight.begin(), clut.eight.end()};
    if (region.depth == 2) return {clut.four.begin(), clut.four.end()};
    return {clut.two.begin(), clut.two.end()};
}

bool showsAnything(const std::vector<uint8_t>& pixels, const std::vector<uint32_t>& palette) {
    // Which indices are visible, once, instead of a look-up per pixel.
    std::array<bool, 256> visible{};
    for (size_t i = 0; i < palette.size(); ++i) visible[i] = (palette[i] & 0xFF) != 0;
    return std::any_of(pixels.begin(), pixels.end(), [&](uint8_t p) { return visible[p]; });
}

}  // namespace

RenderedPage renderPage(DvbSubDecoder& d, RenderBudget& budget) {
    d.pagePending = false;
    RenderedPage page;
    page.pts = d.pagePts;
    page.timeout = d.pageTimeout;
    page.width = d.displayWidth;
    page.height = d.displayHeight;
    for (const PageRegion& placed : d.pageRegions) {
        auto it = d.regions.find(placed.regionId);
        if (it == d.regions.end()) continue;
        const SubRegion& region = it->second;
        if (region.width < 1 || region.width > kMaxRegionSide || region.height < 1 || region.height > kMaxRegionSide)
            continue;
        uint64_t area = uint64_t(region.width) * uint64_t(region.height);
        if (area > budget.pixels) continue;
        budget.pixels -= area;

        RenderedRegion out;
        out.pixels.assign(size_t(area), region.fillFlag ? region.fillCode : 0);
        Canvas canvas{out.pixels.data(), region.width, region.height, region.depth};
        for (const SubRegionObject& ref : region.objects) {
            auto object = d.objects.find(ref.objectId);
            if (object == d.objects.end()) continue;
            // Map tables loaded in the top field stay in force for the bottom.
            MapTables maps;
            decodeField(object->second.topField, ref.y, ref.x, canvas, maps, budget.steps);
            decodeField(object->second.bottomField, int64_t(ref.y) + 1, ref.x, canvas, maps, budget.steps);
        }
        out.palette = paletteOf(d, region);
        if (!showsAnything(out.pixels, out.palette)) continue;
        out.x = placed.x;
        out.y = placed.y;
        out.width = region.width;
        out.height = region.height;
        page.regions.push_back(std::move(out));
    }
    return page;
}

}  // namespace subtitles
