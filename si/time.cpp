// Time and date (TDT) and time offset (TOT) tables.
#include "demux.h"
#include "descriptors.h"
#include "tables.h"

namespace si {

namespace {

constexpr int64_t kMjdEpochOffset = 3506716800;  // MJD 40587 (1970-01-01) in seconds

bool bcdDigits(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }
int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// hhmm as signed minutes.
int32_t bcdMinutes(uint16_t v, bool negative) {
    int32_t m = bcd(uint8_t(v >> 8)) * 60 + bcd(uint8_t(v));
    return negative ? -m : m;
}

// The UTC_time field with the checks a time table must pass.
std::optional<int64_t> checkedUtc(Reader& r) {
    uint16_t mjd = r.u16();
    uint8_t hh = r.u8(), mm = r.u8(), ss = r.u8();
    if (!r.ok() || mjd == 0xFFFF) return std::nullopt;
    if (!bcdDigits(hh) || !bcdDigits(mm) || !bcdDigits(ss)) return std::nullopt;
    if (bcd(hh) > 23 || bcd(mm) > 59 || bcd(ss) > 60) return std::nullopt;
    return int64_t(mjd) * 86400 - kMjdEpochOffset + bcd(hh) * 3600 + bcd(mm) * 60 + bcd(ss);
}

void localTimeOffsets(Reader d, std::vector<SiTimeOffset>& out) {
    if (d.size() <= 12) return;
    while (d.remaining() >= 13) {
        SiTimeOffset o;
        o.country = printableAscii(d.chars(3));
        uint8_t b = d.u8();
        o.regionId = b >> 2;
        bool negative = b & 0x01;
        o.offsetMinutes = bcdMinutes(d.u16(), negative);
        o.changeTime = mjdBcdTime(d).value_or(0);
        o.nextOffsetMinutes = bcdMinutes(d.u16(), negative);
        out.push_back(std::move(o));
    }
}

}  // namespace

std::optional<int64_t> mjdBcdTime(Reader& r) {
    uint16_t mjd = r.u16();
    uint8_t hh = r.u8(), mm = r.u8(), ss = r.u8();
    if (!r.ok() || mjd == 0xFFFF || !bcdDigits(hh) || !bcdDigits(mm) || !bcdDigits(ss))
        return std::nullopt;
    return int64_t(mjd) * 86400 - kMjdEpochOffset + bcd(hh) * 3600 + bcd(mm) * 60 + bcd(ss);
}

bool onTimeSection(SiState& st, const uint8_t* data, size_t size) {
    bool isTot = data[0] == 0x73;
    if (isTot ? size <= 13 : size != 8) return false;
    Reader r(data, size);
    r.skip(3);
    std::optional<int64_t> time = checkedUtc(r);
    if (!time) return false;
    if (isTot && crc32Mpeg(data, size) != 0) {
        ++st.crcErrors;
        return false;
    }
    bool changed = *time != st.utcTime;
    st.utcTime = *time;
    if (!isTot) return changed;

    std::vector<SiTimeOffset> offsets;
    Reader body(data, size - 4);
    body.skip(8);
    size_t loopLength = body.u16() & 0x0FFF;
    walkDescriptorLoop(st, body, loopLength, [&](uint8_t tag, Reader d) {
        if (tag == 0x58) localTimeOffsets(d, offsets);
    });
    changed = changed || !st.totSeen || offsets != st.timeOffsets;
    st.timeOffsets = std::move(offsets);
    st.totSeen = true;
    return changed;
}

}  // namespace si
