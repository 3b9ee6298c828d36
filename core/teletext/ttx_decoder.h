// The page store of one teletext stream: packets of EBU data units
// (EN 300 472) decoded into pages and subpages (EN 300 706).
//
// Bounds contract: a page keeps at most kMaxSubpagesPerPage subpages and a
// session at most kMaxSubpages in all (about 1.2 KiB each, 2.0 KiB with
// enhancement packets); beyond either bound the least recently stamped
// subpage makes room. The sessions of a registry share a TtxPagePool that
// bounds their subpages together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "teletext/ttx_pool.h"

namespace teletext {

inline constexpr size_t kMaxSubpagesPerPage = 80;
inline constexpr size_t kMaxSubpages = 16384;
inline constexpr int kRows = 25;
inline constexpr int kColumns = 40;

struct Triplet {
    bool valid = false;
    uint8_t address = 0;  // 6 bits
    uint8_t mode = 0;     // 5 bits
    uint8_t data = 0;     // 7 bits
};

struct X26Packet {
    bool present = false;
    std::array<Triplet, 13> triplets{};
};

using CharRow = std::array<int8_t, kColumns>;  // 7-bit codes, -1 for a parity error

struct TtxSubpage {
    int32_t page = 0;
    int32_t subcode = 0;  // S1 | S2 << 4 | S3 << 8 | S4 << 12
    std::array<bool, kRows> rowPresent{};
    std::array<CharRow, kRows> chars{};
    int32_t nationalOption = 0;
    bool newsflash = false;
    bool subtitle = false;
    bool inhibitDisplay = false;
    std::array<int32_t, 5> links{-1, -1, -1, -1, -1};  // red, green, yellow, blue, index
    bool linksPresent = false;
    // X/26/0..15; most pages have none, so the 16 packets are allocated
    // at the first one.
    std::unique_ptr<std::array<X26Packet, 16>> enhancements;
    uint64_t stamp = 0;
};

struct TtxDecoder {
    TtxDecoder() = default;
    TtxDecoder(const TtxDecoder&) = delete;
    TtxDecoder& operator=(const TtxDecoder&) = delete;
    ~TtxDecoder() {
        if (pool) pool->leave(*this);
    }

    std::map<int32_t, std::map<int32_t, TtxSubpage>> pages;  // page number, subcode
    std::array<TtxSubpage*, 9> current{};                     // by magazine 1..8
    std::set<int32_t> touched;
    uint64_t stamp = 0;
    bool headerSeen = false;
    int32_t headerPage = 0;
    CharRow headerChars{};  // the latest header, time filling included; columns 0..7 unused
    int32_t headerOption = 0;
    // Every stored subpage by its stamp, oldest first: the eviction order.
    std::map<uint64_t, TtxSubpage*> byStamp;
    TtxPagePool* pool = nullptr;  // the bound shared with other sessions, if any
};

// Decodes one PES payload: false when its data_identifier is not 0x10-0x1F
// (the PES is not teletext), true otherwise.
bool decodePayload(TtxDecoder& decoder, std::span<const uint8_t> payload);

// One 42-byte packet (address and data) in teletext bit order.
void decodePacket(TtxDecoder& decoder, std::span<const uint8_t, 42> packet);

// Removes the least recently stamped subpage; there must be one.
void removeOldestSubpage(TtxDecoder& decoder);

// The subpage with the highest stamp (the lowest subcode on a tie).
const TtxSubpage* latestSubpage(const std::map<int32_t, TtxSubpage>& subpages);

}  // namespace teletext
