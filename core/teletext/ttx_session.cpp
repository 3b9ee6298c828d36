/*
 * Turns transport-stream bytes into teletext pages that can be shown on request. A session's
 * assembler cuts the bytes into PES packets, and each one that decodes appends an update naming
 * the pages it changed. Page contents stay in the decoder until viewPage renders one. The registry
 * owns the sessions by id and holds one mutex throughout each public call, so work on one session
 * also waits for work on another.
 */
#include "teletext/ttx_session.h"

#include <limits>
#include <stdexcept>

namespace teletext {
namespace {

void processPes(TtxSession& s, std::span<const uint8_t> pes, std::vector<TtxUpdate>& updates) {
    subtitles::PesHeader whole = subtitles::readPesHeader(pes);
    if (!whole.valid) return;
    // Teletext PES packets fill whole transport packets; what follows the
    // declared length is stuffing.
    if (whole.declaredLength != 0 && size_t(whole.declaredLength) + 6 < pes.size())
        pes = pes.first(size_t(whole.declaredLength) + 6);
    // Read again because validity and payloadStart must be judged on the trimmed span. The
    // declared length excludes the first 6 bytes: 178 keeps 184 bytes.
    subtitles::PesHeader h = subtitles::readPesHeader(pes);
    // A packet without a PTS reports the previous one, or -1 before the first.
    if (h.hasPts) s.lastPts = h.pts;
    if (!h.valid || h.payloadStart >= pes.size()) return;
    if (!decodePayload(s.decoder, pes.subspan(h.payloadStart))) return;

    TtxDecoder& d = s.decoder;
    TtxUpdate u;
    u.pts = s.lastPts;
    for (int32_t number : d.touched) {
        auto page = d.pages.find(number);
        if (page == d.pages.end()) continue;  // made room for newer subpages since
        u.pages.emplace_back(number, latestSubpage(page->second)->subcode);
    }
    // Cleared only once reported; the early returns above leave the set as it is.
    d.touched.clear();
    if (d.headerSeen) {
        u.hasHead = true;
        u.headPage = d.headerPage;
        u.head = renderHeader(d);
    }
    updates.push_back(std::move(u));
}

}  // namespace

void feedSession(TtxSession& s, std::span<const uint8_t> data, bool flush, std::vector<TtxUpdate>& updates) {
    s.assembler.feed(data, flush, [&](std::vector<uint8_t>&& pes) { processPes(s, pes, updates); });
}

std::optional<TtxPageView> viewPage(const TtxDecoder& d, int64_t pageNumber, int32_t subcode) {
    // Checked before narrowing, or 2^32 + 0x100 would wrap to page 0x100.
    if (pageNumber < std::numeric_limits<int32_t>::min() || pageNumber > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    auto page = d.pages.find(int32_t(pageNumber));
    if (page == d.pages.end()) return std::nullopt;
    const TtxSubpage* s = nullptr;
    // An exact request never falls back to another subpage.
    if (subcode >= 0) {
        auto exact = page->second.find(subcode);
        if (exact == page->second.end()) return std::nullopt;
        s = &exact->second;
    } else {
        s = latestSubpage(page->second);
    }
    TtxPageView v;
    v.page = s->page;
    v.subcode = s->subcode;
    for (const auto& [code, sub] : page->second) v.subpages.push_back(code);
    v.rows = renderPage(*s);
    v.links = s->links;
    v.linksPresent = s->linksPresent;
    v.subtitle = s->subtitle;
    v.newsflash = s->newsflash;
    return v;
}

std::optional<int32_t> TtxRegistry::open(int32_t pid) {
    std::lock_guard<std::mutex> hold(lock_);
    if (sessions_.size() >= kMaxSessions) return std::nullopt;
    // Ids are never reused, so the 2^31-1st open is the last one.
    if (nextSession_ == std::numeric_limits<int32_t>::max()) throw std::length_error("teletext session ids exhausted");
    auto session = std::make_unique<TtxSession>(pid);
    pool_.join(session->decoder);
    int32_t id = nextSession_;
    sessions_.emplace(id, std::move(session));
    // Advanced only after the insert, so an open that throws uses up no id.
    ++nextSession_;
    return id;
}

// Call with lock_ held, and drop the pointer before releasing it, since close destroys the
// session.
TtxSession* TtxRegistry::find(int64_t id) {
    if (id < 1 || id > std::numeric_limits<int32_t>::max()) return nullptr;
    auto it = sessions_.find(int32_t(id));
    return it == sessions_.end() ? nullptr : it->second.get();
}

bool TtxRegistry::feed(int64_t id, std::span<const uint8_t> data, bool flush, std::vector<TtxUpdate>& updates) {
    std::lock_guard<std::mutex> hold(lock_);
    TtxSession* s = find(id);
    if (!s) return false;
    feedSession(*s, data, flush, updates);
    return true;
}

bool TtxRegistry::page(int64_t id, int64_t page, int32_t subcode, std::optional<TtxPageView>& view) {
    std::lock_guard<std::mutex> hold(lock_);
    TtxSession* s = find(id);
    if (!s) return false;
    view = viewPage(s->decoder, page, subcode);
    return true;
}

bool TtxRegistry::close(int64_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    // Also rejects ids outside int32_t before the cast below; 2^32 + 1 would otherwise close
    // session 1.
    if (!find(id)) return false;
    return sessions_.erase(int32_t(id)) > 0;
}

size_t TtxRegistry::subpages() {
    std::lock_guard<std::mutex> hold(lock_);
    return pool_.used();
}

}  // namespace teletext
