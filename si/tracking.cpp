/*
 * Decides whether a section that just came is new: the tracker keeps only section numbers for a
 * key, while the store also keeps the bytes, and in both a changed version discards what was held.
 */
#include "tracking.h"

namespace si {

bool SectionTracker::isNew(const Key& key, const LongHeader& h) {
    bool newVersion = false;
    return isNew(key, h, newVersion);
}

bool SectionTracker::isNew(const Key& key, const LongHeader& h, bool& newVersion) {
    SectionsSeen& s = seen_[key];
    // Must be read before add(), which overwrites the stored version.
    newVersion = s.version != h.version;
    return s.add(h) != nullptr;
}

bool SectionStore::store(const LongHeader& h, const uint8_t* data, size_t size) {
    if (h.lastSectionNumber < h.sectionNumber) return false;
    if (version != h.version) {
        sections.clear();
        version = h.version;
    } else if (lastSectionNumber != h.lastSectionNumber) {
        // If the last number goes from 5 to 3, sections 4 and 5 are dropped and 0 to 3 stay.
        sections.erase(sections.upper_bound(h.lastSectionNumber), sections.end());
    }
    lastSectionNumber = h.lastSectionNumber;
    if (sections.count(h.sectionNumber)) return false;
    sections.emplace(h.sectionNumber, std::vector<uint8_t>(data, data + size));
    return true;
}

}  // namespace si
