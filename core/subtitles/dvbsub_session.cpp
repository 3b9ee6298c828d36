/*
 * Carries transport-stream bytes through one session to rendered pages, and keeps the open
 * sessions in a locked registry. A feed looks the session up by id and lets its assembler cut out
 * PES packets; the segments of each that belong to the session's pages go on to the display-set
 * decoder. Pages, PTS and decoder state carry over from one feed to the next.
 */
#include "subtitles/dvbsub_session.h"

#include <limits>
#include <stdexcept>

#include "ts/byte_reader.h"

namespace subtitles {
namespace {

constexpr uint8_t kSyncByte = 0x0F;
constexpr uint8_t kEndMarker = 0xFF;

void processPes(DvbSubSession& s, std::span<const uint8_t> pes, RenderBudget& budget,
                std::vector<RenderedPage>& pages) {
    PesHeader h = readPesHeader(pes);
    if (!h.valid) return;
    // A PES without a PTS keeps the last one seen, or -1 if there was none.
    if (h.hasPts) s.lastPts = h.pts;
    if (pes.size() < h.payloadStart) return;
    std::span<const uint8_t> payload = pes.subspan(h.payloadStart);

    if (s.compositionPage == -1) {
        if (payload.size() <= 6 || payload[2] != kSyncByte) return;
        // Bytes 4 and 5 are the page id of the first segment: 00 02 selects page 2. This happens
        // once per session and replaces the ancillary page as well.
        s.compositionPage = s.ancillaryPage = payload[4] << 8 | payload[5];
    }
    std::vector<uint8_t> filtered = filterSegments(payload, s.compositionPage, s.ancillaryPage);
    decodeDisplaySet(s.decoder, filtered, s.lastPts, budget, pages);
}

}  // namespace

std::vector<uint8_t> filterSegments(std::span<const uint8_t> payload, int32_t compositionPage,
                                    int32_t ancillaryPage) {
    if (payload.size() <= 2) return {payload.begin(), payload.end()};
    std::vector<uint8_t> out(payload.begin(), payload.begin() + 2);
    ts::ByteReader r(payload);
    r.skip(2);
    while (r.remaining() >= 6 && r.peek() == kSyncByte) {
        const uint8_t* start = r.here();
        r.skip(2);
        uint16_t page = r.u16();
        uint16_t length = r.u16();
        if (length > r.remaining()) break;
        r.skip(length);
        // Copies the segment with its six-byte header, since the decoder parses it again and does
        // not check the page id itself.
        if (page == compositionPage || page == ancillaryPage) out.insert(out.end(), start, r.here());
    }
    out.push_back(kEndMarker);
    return out;
}

void feedSession(DvbSubSession& s, std::span<const uint8_t> data, bool flush, std::vector<RenderedPage>& pages) {
    // One budget for the whole call, shared by all PES packets that this feed completes.
    RenderBudget budget;
    s.assembler.feed(data, flush, [&](std::vector<uint8_t>&& pes) { processPes(s, pes, budget, pages); });
}

std::optional<int32_t> DvbSubRegistry::open(int32_t pid, int32_t page, int32_t ancillary) {
    std::lock_guard<std::mutex> hold(lock_);
    if (sessions_.size() >= kMaxDvbSubSessions) return std::nullopt;
    // Ids are never reused, so the 2^31-1st open is the last one.
    if (nextSession_ == std::numeric_limits<int32_t>::max()) throw std::length_error("dvbsub session ids exhausted");
    int32_t id = nextSession_++;
    sessions_.emplace(id, std::make_unique<DvbSubSession>(pid, page, ancillary));
    return id;
}

bool DvbSubRegistry::feed(int64_t id, std::span<const uint8_t> data, bool flush, std::vector<RenderedPage>& pages) {
    std::lock_guard<std::mutex> hold(lock_);
    // Checked before narrowing: 4294967297 would otherwise turn into session 1.
    if (id < 1 || id > std::numeric_limits<int32_t>::max()) return false;
    auto it = sessions_.find(int32_t(id));
    if (it == sessions_.end()) return false;
    // Decoding runs under the registry lock, so feeds of different sessions take turns and a close
    // cannot destroy a session in use.
    feedSession(*it->second, data, flush, pages);
    return true;
}

bool DvbSubRegistry::close(int64_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    if (id < 1 || id > std::numeric_limits<int32_t>::max()) return false;
    return sessions_.erase(int32_t(id)) > 0;
}

}  // namespace subtitles
