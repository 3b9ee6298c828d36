#include "tracking.h"

namespace si {

bool SectionTracker::isNew(const Key& key, const SectionHeader& h) {
    bool newVersion = false;
    return isNew(key, h, newVersion);
}

bool SectionTracker::isNew(const Key& key, const SectionHeader& h, bool& newVersion) {
    SectionSeen& s = seen_[key];
    newVersion = s.version != h.version;
    if (newVersion) {
        s.sections.clear();
        s.version = h.version;
    }
    s.lastSectionNumber = h.lastSectionNumber;
    return s.sections.insert(h.sectionNumber).second;
}

bool SectionStore::store(const SectionHeader& h, const uint8_t* data, size_t size) {
    if (h.lastSectionNumber < h.sectionNumber) return false;
    if (version != h.version) {
        sections.clear();
        version = h.version;
    } else if (lastSectionNumber != h.lastSectionNumber) {
        sections.erase(sections.upper_bound(h.lastSectionNumber), sections.end());
    }
    lastSectionNumber = h.lastSectionNumber;
    if (sections.count(h.sectionNumber)) return false;
    sections.emplace(h.sectionNumber, std::vector<uint8_t>(data, data + size));
    return true;
}

}  // namespace si
