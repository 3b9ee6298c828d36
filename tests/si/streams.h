// Small multiplexes for the korvane-si tests, built with the stream builder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "document.h"
#include "tsbuild.h"

namespace sitest {

using tsbuild::Bytes;

// Sections cut into packets, one continuity counter per PID.
class Mux {
public:
    Mux& add(uint16_t pid, const Bytes& section) {
        tsbuild::append(data_, tsbuild::packetizeSection(pid, cc_[pid], section));
        return *this;
    }
    Mux& raw(const Bytes& bytes) {
        tsbuild::append(data_, bytes);
        return *this;
    }
    const Bytes& bytes() const { return data_; }
    std::string text() const { return std::string(data_.begin(), data_.end()); }

private:
    Bytes data_;
    std::map<uint16_t, uint8_t> cc_;
};

// The document of a whole stream fed at once.
std::string documentOf(const Mux& mux, si::DocumentOptions options = {}, bool eitMode = false);
// The JSON text of the first member named `key` in a document ("" when none).
std::string member(const std::string& json, const std::string& key);

// Two television services and a radio service with a NIT entry, a CAT, an
// SDT actual and other, and a TOT: the multiplex most tests start from.
Mux sampleMux();
inline constexpr int64_t kSampleTime = 1700000000;  // 2023-11-14 22:13:20 UTC

// A terrestrial multiplex with a NIT (T2, cells, regions, channel numbers), a
// bouquet with regional numbers, an AIT and present/following and schedule
// events.
Mux dvbtMux();
// An ATSC multiplex: guide, channel table, system time, events and texts.
Mux atscMux();
// A satellite multiplex whose NIT describes S2 and S2X transponders, with
// two other networks (one of them incomplete) and a bouquet.
Mux satelliteMux();

}  // namespace sitest
