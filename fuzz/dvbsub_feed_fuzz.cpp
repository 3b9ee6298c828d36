// A DVB subtitle session fed arbitrary transport-stream bytes in arbitrary
// chunks, or arbitrary PES payloads (segments) in well-formed packets. Every
// page it renders must keep the bounds the decoder promises.
#include <cstddef>
#include <cstdint>

#include "subtitles/dvbsub_session.h"
#include "subtitles_fuzz_input.h"
#include "ts_fuzz_input.h"

namespace {

// Traps on the first broken bound. Call it after each feed with the pages of that feed alone,
// because the reply total is held to a per-feed budget; the callers therefore clear pages before
// feeding.
void check(const subtitles::DvbSubSession& s, const std::vector<subtitles::RenderedPage>& pages) {
    if (s.assembler.carried() >= subtitles::kTsPacket) __builtin_trap();
    if (s.assembler.assembling() > subtitles::kMaxPesBytes) __builtin_trap();
    if (s.decoder.objectBytes > subtitles::kMaxObjectBytes) __builtin_trap();
    uint64_t reply = 0;
    for (const auto& p : pages) {
        uint64_t pixels = 0;
        for (const auto& r : p.regions) {
            // The sides are tested first, so the product below comes from positive numbers of at
            // most 4096 and cannot exceed 16777216.
            if (r.width < 1 || r.width > 4096 || r.height < 1 || r.height > 4096) __builtin_trap();
            if (r.pixels.size() != size_t(r.width) * size_t(r.height)) __builtin_trap();
            if (r.palette.size() != 4 && r.palette.size() != 16 && r.palette.size() != 256) __builtin_trap();
            pixels += r.pixels.size();
            // Unlike pixels, which starts again at zero for each page, reply runs on over all
            // pages. A palette of 4 entries passes 1 here, one of 16 passes 2.
            reply += subtitles::replyBytes(r.width, r.height, r.palette.size() == 256 ? 3 : r.palette.size() == 16 ? 2 : 1);
        }
        if (pixels > subtitles::pageAllowance(p.width, p.height)) __builtin_trap();
    }
    if (reply > subtitles::RenderBudget::kFeedReplyBytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    // Bit 1: the composition page is given (1, ancillary 2) or learned.
    subtitles::DvbSubSession s(fuzzsub::kPid, mode & 2 ? 1 : -1, mode & 2 ? 2 : -1);
    std::vector<subtitles::RenderedPage> pages;
    if (mode & 1) {
        uint8_t continuity = 0;
        int64_t pts = 0;
        for (std::span<const uint8_t> payload : fuzzsub::pieces(rest)) {
            pages.clear();
            // pts is raised before it is passed, so the first payload gets 3600 and the second
            // 7200.
            subtitles::feedSession(s, fuzzsub::pesPackets(payload, pts += 3600, continuity), false, pages);
            check(s, pages);
        }
    } else {
        for (std::span<const uint8_t> chunk : fuzzts::chunks(rest)) {
            pages.clear();
            subtitles::feedSession(s, chunk, false, pages);
            check(s, pages);
        }
    }
    pages.clear();
    // An empty feed with the flag that was false until now, in both modes, so that pages which
    // come out only at the end are checked too.
    subtitles::feedSession(s, {}, true, pages);
    check(s, pages);
    return 0;
}
