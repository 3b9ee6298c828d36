// One DVB subtitle decoding session and the registry of all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "subtitles/dvbsub_decoder.h"
#include "subtitles/pes_assembler.h"

namespace subtitles {

// Sessions open at once: eight for each of the multiplex sessions the
// service runs, far more than an application decodes; beyond it an open is
// refused rather than letting forgotten sessions pile up.
inline constexpr size_t kMaxDvbSubSessions = 256;

struct DvbSubSession {
    DvbSubSession(int32_t pid, int32_t page, int32_t ancillary)
        : pid(pid), compositionPage(page), ancillaryPage(ancillary), assembler(uint16_t(pid)) {}

    int32_t pid;
    int32_t compositionPage;  // -1: learned from the first display set
    int32_t ancillaryPage;
    PesAssembler assembler;
    int64_t lastPts = -1;
    DvbSubDecoder decoder;
};

// Walks transport-stream bytes and appends the pages that became complete.
void feedSession(DvbSubSession& session, std::span<const uint8_t> data, bool flush,
                 std::vector<RenderedPage>& pages);

// The one data_identifier, subtitle_stream_id and segments of a PES
// payload that belong to the session's pages, followed by the end marker.
std::vector<uint8_t> filterSegments(std::span<const uint8_t> payload, int32_t compositionPage,
                                    int32_t ancillaryPage);

class DvbSubRegistry {
public:
    // The new session's id; nullopt when kMaxDvbSubSessions are open.
    std::optional<int32_t> open(int32_t pid, int32_t page, int32_t ancillary);
    // False when no session has that id.
    bool feed(int64_t id, std::span<const uint8_t> data, bool flush, std::vector<RenderedPage>& pages);
    bool close(int64_t id);

private:
    std::mutex lock_;  // guards nextSession_, sessions_ and every session in it
    int32_t nextSession_ = 1;
    std::map<int32_t, std::unique_ptr<DvbSubSession>> sessions_;
};

}  // namespace subtitles
