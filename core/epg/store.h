// The programme guide of korvane-core: events per channel, merged from the
// guide sources, pruned as they age, kept in one JSON file that is rewritten
// after every merge. Used from the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "epg/event.h"
#include "json/value.h"

namespace epg {

// Events that ended this long before "now" are forgotten at every merge.
inline constexpr int64_t kKeepEndedSeconds = 6 * 3600;

// The largest guide file that open loads and a save writes: 1 GiB, some
// twenty-five times a guide of 300 channels with 300 events each (41 MB).
// Reading a file is bounded by it, whatever file the path names.
inline constexpr uint64_t kMaxGuideFileBytes = uint64_t{1} << 30;

class Store {
public:
    using Clock = std::function<int64_t()>;  // seconds since the Unix epoch

    explicit Store(Clock now, uint64_t maxFileBytes = kMaxGuideFileBytes);

    // Switches to the guide file at `path`, dropping every channel, and loads
    // it. A missing, unreadable, empty or malformed file leaves the store
    // empty (but open) and returns false. So does a file larger than the
    // limit, which is not read at all; it may hold a guide that nothing else
    // has, so saves leave it in place (and report a failure) until the next
    // open.
    bool open(const std::string& path);

    // Merges a channel map in the guide shape (channel id -> array of event
    // objects) with the given source ("sd", anything else counts as "eit"),
    // prunes every channel against `now`, then saves. Returns the number of
    // events added.
    int32_t merge(const json::Value& events, int64_t now, std::string_view source);

    // Events overlapping [from, to), channels without any left out.
    ChannelMap range(int64_t from, int64_t to) const;

    struct Status {
        size_t channels = 0;
        size_t events = 0;
    };
    Status status() const;

    int64_t now() const { return now_(); }
    const std::string& path() const { return path_; }
    bool isOpen() const { return open_; }
    // Result of the last save attempt; true before the first one. A guide
    // whose file would be larger than the limit is not saved: it could not
    // be loaded again.
    bool saved() const { return saved_; }
    const ChannelMap& channels() const { return channels_; }

    // The guide file text of the current channels, exactly as a save writes
    // it (for checks; saves stream the pieces instead).
    std::string fileText();

private:
    void save();
    // The file text in pieces that point into written_, brought up to date.
    std::vector<std::string_view> fileParts();

    Clock now_;
    uint64_t maxFileBytes_;
    std::string path_;
    bool open_ = false;
    bool saved_ = true;
    // The file at path_ was left unread for its size and is not replaced.
    bool keepFile_ = false;
    ChannelMap channels_;
    // Each channel's member text in the file ("id":[...]), kept between saves
    // so that a save only writes out again the channels that changed; a
    // channel without an entry has changed since.
    std::map<std::string, std::string, std::less<>> written_;
};

}  // namespace epg
