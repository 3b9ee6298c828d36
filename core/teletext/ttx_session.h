// One teletext decoding session and the registry of all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "subtitles/pes_assembler.h"
#include "teletext/ttx_decoder.h"
#include "teletext/ttx_pool.h"
#include "teletext/ttx_render.h"

namespace teletext {

// Sessions open at once (see kMaxDvbSubSessions); their subpages together
// are bounded by the registry's TtxPagePool.
inline constexpr size_t kMaxSessions = 256;

struct TtxSession {
    explicit TtxSession(int32_t pid) : pid(pid), assembler(uint16_t(pid)) {}

    int32_t pid;
    subtitles::PesAssembler assembler;
    int64_t lastPts = -1;
    TtxDecoder decoder;
};

// What one PES of teletext changed.
struct TtxUpdate {
    int64_t pts = -1;
    std::vector<std::pair<int32_t, int32_t>> pages;  // page number, subcode of its latest subpage
    bool hasHead = false;
    int32_t headPage = 0;
    TtxRow head;
};

// A subpage as ttxPage shows it.
struct TtxPageView {
    int32_t page = 0;
    int32_t subcode = 0;
    std::vector<int32_t> subpages;
    std::vector<TtxRow> rows;
    std::array<int32_t, 5> links{-1, -1, -1, -1, -1};  // only when linksPresent
    bool linksPresent = false;
    bool subtitle = false;
    bool newsflash = false;
};

// Walks transport-stream bytes and appends one update per PES of teletext.
void feedSession(TtxSession& session, std::span<const uint8_t> data, bool flush, std::vector<TtxUpdate>& updates);

// The subpage with `subcode`, or with a negative subcode the latest one.
std::optional<TtxPageView> viewPage(const TtxDecoder& decoder, int64_t page, int32_t subcode);

class TtxRegistry {
public:
    // The new session's id; nullopt when kMaxSessions are open.
    std::optional<int32_t> open(int32_t pid);
    // False when no session has that id.
    bool feed(int64_t id, std::span<const uint8_t> data, bool flush, std::vector<TtxUpdate>& updates);
    bool page(int64_t id, int64_t page, int32_t subcode, std::optional<TtxPageView>& view);
    bool close(int64_t id);
    // Subpages held by all sessions together.
    size_t subpages();

private:
    TtxSession* find(int64_t id);

    std::mutex lock_;  // guards nextSession_, sessions_ and every session in it
    int32_t nextSession_ = 1;
    TtxPagePool pool_;  // declared before sessions_, which it outlives
    std::map<int32_t, std::unique_ptr<TtxSession>> sessions_;
};

}  // namespace teletext
