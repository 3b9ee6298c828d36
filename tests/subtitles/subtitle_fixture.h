// Streams of DVB subtitle display sets for the decoder tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "subtitles/dvbsub_decoder.h"
#include "tsbuild.h"
#include "tsbuild_dvbsub.h"

namespace subtest {

using tsbuild::Bytes;

inline constexpr uint16_t kPid = 0x0105;

// A subtitle PES (stream_id 0xBD) around a PES data field.
inline Bytes subtitlePes(const Bytes& data, int64_t pts = 90000, bool unbounded = false) {
    tsbuild::PesOptions o;
    o.pts = pts;
    o.dataAlignment = true;
    o.unbounded = unbounded;
    return tsbuild::pes(0xBD, data, o);
}

// Transport-stream packets of one PES on `pid`.
inline Bytes packets(const Bytes& pes, uint16_t pid = kPid) {
    uint8_t cc = 0;
    return tsbuild::packetizePes(pid, cc, pes);
}

// Bits written as text ("00 1 101", spaces ignored), packed most
// significant bit first and padded with zeros to a whole byte.
inline Bytes bits(const std::string& text) {
    Bytes out;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// Empty when equal, else where the first difference lies (golden
// comparisons must not print kilobytes).
inline std::string firstDifference(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
    if (got.size() != want.size())
        return std::to_string(got.size()) + " items instead of " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        size_t n = std::min(got[i].size(), want[i].size());
        for (size_t k = 0; k < n; ++k)
            if (got[i][k] != want[i][k])
                return "item " + std::to_string(i) + " byte " + std::to_string(k) + ": " + std::to_string(got[i][k]) +
                       " instead of " + std::to_string(want[i][k]);
        if (got[i].size() != want[i].size())
            return "item " + std::to_string(i) + " has " + std::to_string(got[i].size()) + " bytes instead of " +
                   std::to_string(want[i].size());
    }
    return {};
}

// A region as rows of palette indices, for readable comparisons.
inline std::vector<std::vector<uint8_t>> rows(const subtitles::RenderedRegion& r) {
    std::vector<std::vector<uint8_t>> out;
    for (int32_t y = 0; y < r.height; ++y)
        out.emplace_back(r.pixels.begin() + y * r.width, r.pixels.begin() + (y + 1) * r.width);
    return out;
}

}  // namespace subtest
