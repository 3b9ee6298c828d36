// The events of a run (SiState::events). An eight-day schedule of a few
// hundred services is a hundred thousand events and more, all kept until the
// document is written: each is stored as a fixed part and one block with its
// texts and bytes, instead of a SiEvent's separate strings and vectors, and
// a re-sent event that did not change costs no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "event.h"

namespace si {

class EventStore {
public:
    // Stores the event under its key, replacing the one stored there.
    void put(const SiEvent& e);
    std::optional<SiEvent> find(const EventKey& key) const;
    // The stored event; throws std::out_of_range when there is none.
    SiEvent at(const EventKey& key) const;
    // pf of the stored event: -1 when there is none or it did not come from
    // the present/following table.
    int32_t presentFollowing(const EventKey& key) const;
    size_t count(const EventKey& key) const { return events_.count(key); }
    size_t erase(const EventKey& key) { return events_.erase(key); }
    size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }

    // Calls fn(const SiEvent&) for every event in key order. The event is
    // rebuilt in one object for each call and valid during the call only.
    template <class Fn>
    void forEach(Fn&& fn) const {
        SiEvent e;
        for (const auto& [key, packed] : events_) {
            unpack(key, packed, e);
            fn(static_cast<const SiEvent&>(e));
        }
    }

private:
    struct Packed {
        int64_t start = 0;
        uint32_t duration = 0;
        uint32_t size = 0;  // of block
        int8_t pf = -1;
        uint8_t rating = 0;
        uint8_t flags = 0;
        // lang, title, text, extText, genres, seriesCrid, episodeCrid and
        // rawDescriptors, each as its length (7 bits a byte, low first) and
        // its bytes; null when all are empty.
        std::unique_ptr<uint8_t[]> block;
    };

    static void unpack(const EventKey& key, const Packed& p, SiEvent& out);

    std::map<EventKey, Packed> events_;
    std::vector<uint8_t> scratch_;  // the block of the event being stored
};

}  // namespace si
