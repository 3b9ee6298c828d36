// Version and section-number bookkeeping of the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace si {

// The header fields of a long-form section that the bookkeeping needs.
struct SectionHeader {
    uint8_t tableId = 0;
    uint16_t extension = 0;
    uint8_t version = 0;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
};

struct SectionSeen {
    uint8_t version = 0xFF;  // none yet
    uint8_t lastSectionNumber = 0;
    std::set<uint8_t> sections;
};

// First-time-seen tracking per (table_id, extension, extra).
class SectionTracker {
public:
    using Key = std::tuple<uint8_t, uint16_t, uint32_t>;
    // True when this section number has not been seen in this version; a
    // new version forgets the numbers seen before.
    bool isNew(const Key& key, const SectionHeader& h);
    // The same, also telling whether the section began another version of
    // the table (the first version counts as another one).
    bool isNew(const Key& key, const SectionHeader& h, bool& newVersion);

private:
    std::map<Key, SectionSeen> seen_;
};

// What is held of the current version of a multi-section table, by section
// number.
template <class Entry>
struct SectionSet {
    int version = -1;  // none yet
    uint8_t lastSectionNumber = 0;
    std::map<uint8_t, Entry> sections;

    bool complete() const {
        return version >= 0 && sections.size() == size_t(lastSectionNumber) + 1;
    }
};

// A multi-section table kept whole so that it can be re-parsed.
struct SectionStore : SectionSet<std::vector<uint8_t>> {
    // Stores a copy of the section; false when it was rejected (inconsistent
    // numbers or already held).
    bool store(const SectionHeader& h, const uint8_t* data, size_t size);
};

}  // namespace si
