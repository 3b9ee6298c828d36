// DVB event information (PID 0x0012): present/following and schedule, actual
// and other.
#include "descriptors.h"
#include "ids.h"
#include "tables.h"
#include "text.h"
#include "ts/dvb_time.h"

namespace si {

namespace {

// Event times are taken as broadcast: BCD digits are not checked.
int64_t eventStart(Reader& r) {
    // An undefined start time becomes 0, and the event is still kept.
    ts::MjdTime t = ts::readMjdTime(r);
    return t.undefined() ? 0 : t.unixSeconds();
}

// The three BCD bytes 01 30 00 give 5400 seconds.
uint32_t eventDuration(Reader& r) { return uint32_t(ts::readBcdClock(r).totalSeconds()); }

void shortEvent(SiEvent& e, Reader d) {
    // Five bytes are the language code plus the two length bytes of title and text. If the title
    // can't be read, the text after it is not tried, but the language stays set.
    if (d.size() < 5) return;
    e.lang = printableAscii(d.chars(3));
    std::optional<std::string> title = readDvbText(d, &e.compressed);
    if (!title) return;
    e.title = std::move(*title);
    if (std::optional<std::string> text = readDvbText(d, &e.compressed)) e.text = std::move(*text);
}

void extendedEvent(SiEvent& e, Reader d) {
    if (d.size() < 6) return;
    d.skip(4);  // descriptor numbers, language
    d.skip(d.u8());  // the items
    // A long text is split over several descriptors, so each piece is appended, in loop order.
    if (std::optional<std::string> text = readDvbText(d, &e.compressed)) e.extText += *text;
}

// The first valid GBR entry wins over all others; without one the highest age counts. Ratings 1 to
// 15 map to ages 4 to 18, so FRA 0x0F with GBR 0x09 gives 12, not 18. With no valid entry the
// result is 0.
void parentalRating(SiEvent& e, Reader d) {
    int gbr = -1;
    int highest = 0;
    while (d.remaining() >= 4) {
        std::string_view country = d.chars(3);
        uint8_t rating = d.u8();
        if (rating < 0x01 || rating > 0x0F) continue;
        int age = rating + 3;
        if (country == "GBR" && gbr < 0) gbr = age;
        if (age > highest) highest = age;
    }
    e.rating = uint8_t(gbr >= 0 ? gbr : highest);
}

void contentIdentifier(SiEvent& e, Reader d) {
    while (!d.empty()) {
        uint8_t b = d.u8();
        // The upper six bits are the type, the lower two say where the CRID is: 0xC4 is type 0x31
        // with the CRID inline, an episode.
        uint8_t type = b >> 2;
        if ((b & 0x03) != 0) {
            d.skip(2);  // a reference into a CRID table
            continue;
        }
        size_t length = d.u8();
        std::string_view crid = d.chars(length);
        // Must precede the assignments, so that a length running past the descriptor stores
        // nothing.
        if (!d.ok()) return;
        if (type == 0x01 || type == 0x31) e.episodeCrid = crid;
        if (type == 0x02 || type == 0x32) e.seriesCrid = crid;
    }
}

void storeEvent(SiState& st, SiEvent& e) {
    // The schedule repeats an event without what present/following said of it.
    EventKey key{e.onid, e.tsid, e.serviceId, e.eventId};
    if (e.pf < 0) {
        if (int32_t pf = st.events.presentFollowing(key); pf >= 0) {
            e.pf = pf;
            // A non-negative pf proves the key is stored, so find has a value here.
            e.rawDescriptors = st.events.find(key)->rawDescriptors;
        }
    }
    st.events.put(e);
}

}  // namespace

bool onDvbEit(SiState& st, const Section& s) {
    // The smallest size let through is 30: 14 bytes of header, 12 of event fields and 4 of CRC.
    if (s.size - 4 <= 25) return false;  // not even one event
    const LongHeader& h = s.header;
    uint8_t tid = h.tableId;
    Reader r = s.body(8);
    uint16_t tsid = r.u16();
    uint16_t onid = r.u16();
    r.skip(2);  // segment_last_section_number, last_table_id
    bool other = tid >= table::kEitScheduleOtherFirst || tid == table::kEitPresentFollowingOther;
    int32_t pf = (tid == table::kEitPresentFollowing || tid == table::kEitPresentFollowingOther) && h.sectionNumber < 2
                     ? h.sectionNumber
                     : -1;

    // The tables are re-sent all the time without a new version; a loop
    // that overruns is counted the first time its section is seen.
    st.countTruncation = st.seen.isNew({tid, h.extension, uint32_t(onid) << 16 | tsid}, h);
    // Twelve bytes are the event's fixed part: id 2, start 5, duration 3, flags and loop length 2.
    while (r.remaining() >= 12) {
        SiEvent e;
        e.onid = onid;
        e.tsid = tsid;
        e.serviceId = h.extension;
        e.other = other;
        e.pf = pf;
        e.eventId = r.u16();
        e.start = eventStart(r);
        e.duration = eventDuration(r);
        size_t length = r.u16() & 0x0FFF;
        // Ends the walk with this event unstored, so the loop taken next is always whole and cut
        // is passed as false.
        if (length > r.remaining()) break;
        Reader loop = r.take(length);
        if (pf >= 0) e.rawDescriptors.assign(loop.here(), loop.here() + loop.size());
        walkDescriptors(st, loop, false, [&](uint8_t tag, Reader d) {
            switch (tag) {
                case tag::kShortEvent: shortEvent(e, d); break;
                case tag::kExtendedEvent: extendedEvent(e, d); break;
                case tag::kContent:
                    while (d.remaining() >= 2) {
                        e.genres.push_back(d.u8());
                        d.skip(1);
                    }
                    break;
                case tag::kParentalRating: parentalRating(e, d); break;
                case tag::kContentIdentifier: contentIdentifier(e, d); break;
                default: break;
            }
        });
        storeEvent(st, e);
    }
    // The flag is shared by all tables, so it must be set back on every way out of the loop.
    st.countTruncation = true;
    return false;
}

}  // namespace si
