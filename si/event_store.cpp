/*
 * Stores events in a map by key, with the numbers in a small record and the strings and byte lists
 * packed into one heap block. put serialises the eight variable fields through the shared scratch_
 * buffer, and unpack reads them back with FieldReader. Nothing in the block names a field, so both
 * must use the same order. Lookups return unpacked copies; changing one does not change the store
 * until it is put again.
 */
#include "event_store.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

namespace si {
namespace {

constexpr uint8_t kOther = 0x01;
constexpr uint8_t kCompressed = 0x02;

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Appends one field: its length, 7 bits a byte with the low bits first and
// the top bit set on all but the last byte, then its bytes.
void putField(std::vector<uint8_t>& out, std::span<const uint8_t> field) {
    // A length of 300 is written as 0xAC 0x02: the low seven bits, 44, with the top bit set, then
    // 300 >> 7 = 2.
    size_t n = field.size();
    while (n >= 0x80) {
        out.push_back(uint8_t(n | 0x80));
        n >>= 7;
    }
    out.push_back(uint8_t(n));
    out.insert(out.end(), field.begin(), field.end());
}

// Reads the fields of a block in the order putField wrote them.
class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> block) : rest_(block) {}

    std::span<const uint8_t> next() {
        size_t n = 0;
        for (int shift = 0; !rest_.empty(); shift += 7) {
            uint8_t b = rest_.front();
            rest_ = rest_.subspan(1);
            n |= size_t(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        // The length is capped at what is left, so an empty block yields an empty field on every
        // call. The span points into the block; the overloads below copy it.
        std::span<const uint8_t> field = rest_.first(std::min(n, rest_.size()));
        rest_ = rest_.subspan(field.size());
        return field;
    }
    void next(std::string& out) {
        std::span<const uint8_t> f = next();
        out.assign(reinterpret_cast<const char*>(f.data()), f.size());
    }
    void next(std::vector<uint8_t>& out) {
        std::span<const uint8_t> f = next();
        out.assign(f.begin(), f.end());
    }

private:
    std::span<const uint8_t> rest_;
};

}  // namespace

void EventStore::put(const SiEvent& e) {
    scratch_.clear();
    for (const std::string* s : {&e.lang, &e.title, &e.text, &e.extText}) putField(scratch_, bytesOf(*s));
    putField(scratch_, e.genres);
    for (const std::string* s : {&e.seriesCrid, &e.episodeCrid}) putField(scratch_, bytesOf(*s));
    putField(scratch_, e.rawDescriptors);
    // Eight empty fields are eight zero lengths: no block at all.
    bool empty = std::all_of(scratch_.begin(), scratch_.end(), [](uint8_t b) { return b == 0; });
    // A field with content has a non-zero length byte, so all zeros can only mean eight empty
    // fields.
    size_t size = empty ? 0 : scratch_.size();
    uint8_t flags = uint8_t((e.other ? kOther : 0) | (e.compressed ? kCompressed : 0));

    Packed& p = events_[EventKey{e.onid, e.tsid, e.serviceId, e.eventId}];
    p.start = e.start;
    p.duration = e.duration;
    p.pf = int8_t(e.pf);
    p.rating = e.rating;
    p.flags = flags;
    // Tables are sent again and again: an unchanged block stays as it is.
    if (size == p.size && (size == 0 || std::memcmp(p.block.get(), scratch_.data(), size) == 0)) return;
    // The new block is complete before it replaces the old one, so a failed allocation leaves
    // block and size matching.
    std::unique_ptr<uint8_t[]> block;
    if (size) {
        block.reset(new uint8_t[size]);
        std::memcpy(block.get(), scratch_.data(), size);
    }
    p.block = std::move(block);
    p.size = uint32_t(size);
}

void EventStore::unpack(const EventKey& key, const Packed& p, SiEvent& out) {
    std::tie(out.onid, out.tsid, out.serviceId, out.eventId) = key;
    out.other = p.flags & kOther;
    out.compressed = p.flags & kCompressed;
    out.start = p.start;
    out.duration = p.duration;
    out.pf = p.pf;
    out.rating = p.rating;
    // With no block the span is empty, and every read below clears its field.
    FieldReader r(std::span<const uint8_t>(p.block.get(), p.size));
    for (std::string* s : {&out.lang, &out.title, &out.text, &out.extText}) r.next(*s);
    r.next(out.genres);
    for (std::string* s : {&out.seriesCrid, &out.episodeCrid}) r.next(*s);
    r.next(out.rawDescriptors);
}

std::optional<SiEvent> EventStore::find(const EventKey& key) const {
    auto it = events_.find(key);
    if (it == events_.end()) return std::nullopt;
    SiEvent e;
    unpack(it->first, it->second, e);
    return e;
}

SiEvent EventStore::at(const EventKey& key) const {
    std::optional<SiEvent> e = find(key);
    if (!e) throw std::out_of_range("no such event");
    return std::move(*e);
}

// Reads pf without unpacking the block. -1 means either no such event or one without a
// present/following position.
int32_t EventStore::presentFollowing(const EventKey& key) const {
    auto it = events_.find(key);
    return it == events_.end() ? -1 : it->second.pf;
}

}  // namespace si
