/*
 * Keeps the guide in memory as a map from channel id to events sorted by start, and mirrors it to
 * one JSON file. A merge filters the incoming events, merges them channel by channel, prunes what
 * has aged out, then saves. The save joins cached texts, one per channel, so a channel's cached
 * text must be dropped whenever its events change; a missed drop would put old events in the file.
 */
#include "epg/store.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "epg/durable_file.h"
#include "epg/guide_format.h"
#include "epg/merge.h"
#include "json/writer.h"

namespace epg {
namespace {

// now - kKeepEndedSeconds without overflow for any clock value.
int64_t pruneCutoff(int64_t now) {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    // The comparison comes first because the subtraction would overflow near the lowest clock
    // value; a now of 100000 gives 100000 - 21600 = 78400.
    return now < lowest + kKeepEndedSeconds ? lowest : now - kKeepEndedSeconds;
}

}  // namespace

Store::Store(Clock now, uint64_t maxFileBytes) : now_(std::move(now)), maxFileBytes_(maxFileBytes) {}

bool Store::open(const std::string& path) {
    path_ = path;
    open_ = true;
    keepFile_ = false;
    channels_.clear();
    // Texts cached for the previous file must go with its channels, or a save could write them
    // under the same ids.
    written_.clear();
    FileRead file = readWholeFile(path_, maxFileBytes_);
    if (file.status == FileRead::Status::TooLarge) {
        keepFile_ = true;
        std::fprintf(stderr,
                     "guide file %s: %llu bytes, over the limit of %llu bytes; not loaded, "
                     "and saves leave it in place\n",
                     path_.c_str(), static_cast<unsigned long long>(file.fileSize),
                     static_cast<unsigned long long>(maxFileBytes_));
        return false;
    }
    if (file.status != FileRead::Status::Read || file.bytes.size == 0) return false;
    return loadGuideText(file.bytes.view(), channels_);
}

int32_t Store::merge(const json::Value& events, int64_t now, std::string_view source) {
    int64_t added = 0;
    for (auto& [id, incoming] : readChannels(events)) {
        std::vector<Event> fresh = freshEvents(incoming, source);
        // Skipping here keeps channels_[id] below from creating an empty channel for an id that
        // brought nothing usable.
        if (fresh.empty()) continue;
        added += static_cast<int64_t>(mergeChannel(channels_[id], std::move(fresh), source));
        written_.erase(id);
    }
    int64_t cutoff = pruneCutoff(now);
    for (auto& [id, list] : channels_) {
        size_t before = list.size();
        pruneEnded(list, cutoff);
        // Pruning only removes, so an equal size means the cached text still holds. A channel left
        // without events keeps its entry and is written as an empty array.
        if (list.size() != before) written_.erase(id);
    }
    save();
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(added < most ? added : most);
}

void Store::save() {
    // Cleared first so that the early returns below report a failed save.
    saved_ = false;
    if (path_.empty() || keepFile_) return;
    std::vector<std::string_view> parts = fileParts();
    uint64_t size = 0;
    for (std::string_view part : parts) size += part.size();
    // A file past the limit would not load again: the last one that does
    // stays instead.
    if (size > maxFileBytes_) {
        std::fprintf(stderr, "guide of %llu bytes, over the guide file limit of %llu bytes; not saved\n",
                     static_cast<unsigned long long>(size), static_cast<unsigned long long>(maxFileBytes_));
        return;
    }
    saved_ = replaceFileDurably(path_, parts);
}

std::vector<std::string_view> Store::fileParts() {
    std::vector<std::string_view> parts;
    // Two braces, one text per channel and the commas between: 3 channels take 7 pieces, within
    // the 8 reserved.
    parts.reserve(2 * channels_.size() + 2);
    parts.push_back("{");
    for (const auto& [id, events] : channels_) {
        auto it = written_.find(id);
        if (it == written_.end()) {
            // Written as a member at top level, this is exactly the text the
            // channel has inside the whole guide's object.
            json::Writer out;
            out.key(id);
            out.beginArray();
            for (const Event& e : events) writeEvent(out, e);
            out.endArray();
            // Adding later channels does not move this text, as std::map entries stay put; the
            // views to it last until merge or open erases it.
            it = written_.emplace(id, out.take()).first;
        }
        if (parts.size() > 1) parts.push_back(",");
        parts.push_back(it->second);
    }
    parts.push_back("}");
    return parts;
}

std::string Store::fileText() {
    std::string text;
    for (std::string_view part : fileParts()) text += part;
    return text;
}

// The range is half-open: for [100, 200) an event from 50 to 100 is left out, one from 150 to 250
// is returned.
ChannelMap Store::range(int64_t from, int64_t to) const {
    ChannelMap result;
    if (from >= to) return result;
    for (const auto& [id, events] : channels_) {
        std::vector<Event> hits;
        for (const Event& e : events) {
            if (e.start >= to) break;  // sorted by start: nothing later can overlap
            if (from < e.stop) hits.push_back(e);
        }
        if (!hits.empty()) result.emplace(id, std::move(hits));
    }
    return result;
}

Store::Status Store::status() const {
    Status s;
    s.channels = channels_.size();
    for (const auto& [id, events] : channels_) s.events += events.size();
    return s;
}

}  // namespace epg
