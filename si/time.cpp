// Time and date (TDT) and time offset (TOT) tables.
#include "demux.h"
#include "descriptors.h"
#include "ids.h"
#include "tables.h"
#include "ts/dvb_time.h"

namespace si {

namespace {

// hhmm as signed minutes.
int32_t bcdMinutes(uint16_t v, bool negative) {
    // Each byte holds two decimal digits, hours first: 0x0130 is 1 * 60 + 30 = 90 minutes, or -90
    // when negative is set.
    int32_t m = ts::bcdPair(uint8_t(v >> 8)) * 60 + ts::bcdPair(uint8_t(v));
    return negative ? -m : m;
}

// The UTC_time field with the checks a time table must pass: the clock must
// also be a time of day.
std::optional<int64_t> checkedUtc(Reader& r) {
    // The field is read first and r.ok() asked afterwards, so a field cut short also ends as
    // nullopt.
    ts::MjdTime t = ts::readMjdTime(r);
    if (!r.ok() || t.undefined() || !t.clock.digitsValid() || !t.clock.isTimeOfDay()) return std::nullopt;
    return t.unixSeconds();
}

void localTimeOffsets(Reader d, std::vector<SiTimeOffset>& out) {
    if (d.size() <= 12) return;
    // An entry takes 13 bytes: country 3, region and sign 1, offset 2, change time 5, next offset
    // 2. A shorter tail is left unread.
    while (d.remaining() >= 13) {
        SiTimeOffset o;
        o.country = printableAscii(d.chars(3));
        uint8_t b = d.u8();
        o.regionId = b >> 2;
        // The one sign bit holds for both offsets of the entry.
        bool negative = b & 0x01;
        o.offsetMinutes = bcdMinutes(d.u16(), negative);
        // A change time that does not decode becomes 0 and the entry is still kept.
        o.changeTime = mjdBcdTime(d).value_or(0);
        o.nextOffsetMinutes = bcdMinutes(d.u16(), negative);
        out.push_back(std::move(o));
    }
}

}  // namespace

// Looser than checkedUtc(): valid digits are enough here, even when the clock is no time of day.
std::optional<int64_t> mjdBcdTime(Reader& r) {
    ts::MjdTime t = ts::readMjdTime(r);
    if (!r.ok() || t.undefined() || !t.clock.digitsValid()) return std::nullopt;
    return t.unixSeconds();
}

// Returns true only when the section was accepted and altered st; a refused section leaves the
// stored time and offsets as they were.
bool onTimeSection(SiState& st, const uint8_t* data, size_t size) {
    bool isTot = data[0] == table::kTot;
    // A TDT is exactly 3 header bytes and 5 of time. A TOT also needs 2 bytes of loop length and 4
    // of CRC, so at least 14.
    if (isTot ? size <= 13 : size != 8) return false;
    Reader r(data, size);
    r.skip(3);
    std::optional<int64_t> time = checkedUtc(r);
    if (!time) return false;
    // Run over a whole section with its CRC field included, the checksum of intact data is 0.
    if (isTot && crc32Mpeg(data, size) != 0) {
        ++st.crcErrors;
        return false;
    }
    bool changed = *time != st.utcTime;
    st.utcTime = *time;
    if (!isTot) return changed;

    std::vector<SiTimeOffset> offsets;
    // The last 4 bytes are the CRC and must stay out of the descriptor loop.
    Reader body(data, size - 4);
    body.skip(8);
    size_t loopLength = body.u16() & 0x0FFF;
    walkDescriptorLoop(st, body, loopLength, [&](uint8_t tag, Reader d) {
        if (tag == tag::kLocalTimeOffset) localTimeOffsets(d, offsets);
    });
    // The comparison must come before the move below. totSeen makes the first TOT count as a
    // change even when its time and offsets equal what is held.
    changed = changed || !st.totSeen || offsets != st.timeOffsets;
    st.timeOffsets = std::move(offsets);
    st.totSeen = true;
    return changed;
}

}  // namespace si
