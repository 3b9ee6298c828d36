// Version and section-number bookkeeping of the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "ts/section.h"

namespace si {

using ts::LongHeader;

// What is held of the current version of a multi-section table, by section
// number: the one record of which sections came, shared by every table.
template <class Entry>
struct SectionSet {
    int version = -1;  // none yet
    uint8_t lastSectionNumber = 0;
    std::map<uint8_t, Entry> sections;

    bool complete() const {
        return version >= 0 && sections.size() == size_t(lastSectionNumber) + 1;
    }

    // The first-seen rule, for tables read section by section as they come:
    // another version forgets every section held; a section number already
    // held in this version is refused (null, nothing changes); otherwise the
    // section's last_section_number is taken and its slot returned.
    Entry* add(const LongHeader& h) {
        if (version != h.version) {
            sections.clear();
            version = h.version;
        } else if (sections.count(h.sectionNumber)) {
            return nullptr;
        }
        lastSectionNumber = h.lastSectionNumber;
        return &sections[h.sectionNumber];
    }
};

// Which sections of a table came, when nothing else is kept of them.
struct Seen {};
using SectionsSeen = SectionSet<Seen>;

// First-time-seen tracking per (table_id, extension, extra).
class SectionTracker {
public:
    using Key = std::tuple<uint8_t, uint16_t, uint32_t>;
    // True when this section number has not been seen in this version; a
    // new version forgets the numbers seen before.
    bool isNew(const Key& key, const LongHeader& h);
    // The same, also telling whether the section began another version of
    // the table (the first version counts as another one).
    bool isNew(const Key& key, const LongHeader& h, bool& newVersion);

private:
    std::map<Key, SectionsSeen> seen_;
};

// A multi-section table kept whole so that it can be re-parsed. Its rule is
// stricter than add(): a section numbered above its last_section_number is
// refused, and a changed last_section_number drops the sections above it, so
// that a table that shrank within a version can still become complete.
struct SectionStore : SectionSet<std::vector<uint8_t>> {
    // Stores a copy of the section; false when it was rejected (inconsistent
    // numbers or already held).
    bool store(const LongHeader& h, const uint8_t* data, size_t size);
};

}  // namespace si
