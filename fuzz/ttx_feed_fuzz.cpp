// A teletext session fed arbitrary transport-stream bytes, arbitrary PES
// payloads, or arbitrary 42-byte packets in well-formed data units; then
// every stored subpage is rendered. The page store must keep its bounds,
// also the one it shares, through a small pool, with a second session that
// holds two thirds of it: the fuzzed session may take room from it only
// while it is the larger one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "subtitles_fuzz_input.h"
#include "teletext/ttx_session.h"
#include "ts_fuzz_input.h"
#include "tsbuild_teletext.h"

namespace {

void feed(teletext::TtxSession& s, std::span<const uint8_t> bytes, bool flush = false) {
    std::vector<teletext::TtxUpdate> updates;
    teletext::feedSession(s, bytes, flush, updates);
    for (const auto& u : updates)
        if (u.pages.size() > teletext::kMaxSubpages) __builtin_trap();
}

constexpr size_t kPoolSubpages = 96;

// Two thirds of the pool, in a session of its own.
const tsbuild::Bytes& neighbourStream() {
    static const tsbuild::Bytes ts = [] {
        std::vector<tsbuild::Bytes> units;
        for (int page = 0; page < int(kPoolSubpages * 2 / 3); ++page)
            units.push_back(tsbuild::ttx::dataUnit(tsbuild::ttx::headerPacket(8, uint8_t(page), 0, {}, "")));
        uint8_t continuity = 0;
        return tsbuild::packetizePes(fuzzsub::kPid, continuity, tsbuild::ttx::teletextPes(0, units));
    }();
    return ts;
}

void check(const teletext::TtxSession& s) {
    const teletext::TtxDecoder& d = s.decoder;
    size_t stored = 0;
    for (const auto& [number, subpages] : d.pages) {
        if (subpages.empty() || subpages.size() > teletext::kMaxSubpagesPerPage) __builtin_trap();
        stored += subpages.size();
        for (const auto& [code, sub] : subpages) {
            auto view = teletext::viewPage(d, number, code);
            if (!view || view->rows.size() != size_t(teletext::kRows)) __builtin_trap();
        }
    }
    if (stored != d.byStamp.size() || stored > teletext::kMaxSubpages) __builtin_trap();
    if (d.headerSeen && teletext::renderHeader(d).size() != size_t(teletext::kColumns)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    std::span<const uint8_t> rest(data + 1, size - 1);
    teletext::TtxPagePool pool(kPoolSubpages);
    teletext::TtxSession neighbour(fuzzsub::kPid);
    pool.join(neighbour.decoder);
    feed(neighbour, neighbourStream());
    teletext::TtxSession s(fuzzsub::kPid);
    pool.join(s.decoder);
    uint8_t continuity = 0;
    int64_t pts = 0;
    if (mode == 0) {
        for (std::span<const uint8_t> chunk : fuzzts::chunks(rest)) feed(s, chunk);
    } else if (mode == 1) {
        for (std::span<const uint8_t> payload : fuzzsub::pieces(rest))
            feed(s, fuzzsub::pesPackets(payload, pts += 3600, continuity, 0x24));
    } else {
        // 42-byte packets, sixteen to a PES.
        std::vector<tsbuild::Bytes> units;
        for (size_t at = 0; at < rest.size(); at += 42) {
            tsbuild::Bytes packet(rest.begin() + std::ptrdiff_t(at), rest.begin() + std::ptrdiff_t(std::min(rest.size(), at + 42)));
            units.push_back(tsbuild::ttx::dataUnit(packet));
            if (units.size() == 16 || at + 42 >= rest.size()) {
                tsbuild::Bytes pes = tsbuild::ttx::teletextPes(pts += 3600, units);
                feed(s, tsbuild::packetizePes(fuzzsub::kPid, continuity, pes));
                units.clear();
            }
        }
    }
    feed(s, {}, true);
    check(s);
    const size_t mine = s.decoder.byStamp.size(), theirs = neighbour.decoder.byStamp.size();
    if (pool.used() != mine + theirs || pool.used() > kPoolSubpages || theirs < kPoolSubpages / 2) __builtin_trap();
    return 0;
}
