#include "epg/store.h"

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
    return now < lowest + kKeepEndedSeconds ? lowest : now - kKeepEndedSeconds;
}

}  // namespace

Store::Store(Clock now) : now_(std::move(now)) {}

bool Store::open(const std::string& path) {
    path_ = path;
    open_ = true;
    channels_.clear();
    written_.clear();
    std::optional<FileBytes> bytes = readWholeFile(path_);
    if (!bytes || bytes->size == 0) return false;
    return loadGuideText(bytes->view(), channels_);
}

int32_t Store::merge(const json::Value& events, int64_t now, std::string_view source) {
    int64_t added = 0;
    for (auto& [id, incoming] : readChannels(events)) {
        std::vector<Event> fresh = freshEvents(incoming, source);
        if (fresh.empty()) continue;
        added += static_cast<int64_t>(mergeChannel(channels_[id], std::move(fresh), source));
        written_.erase(id);
    }
    int64_t cutoff = pruneCutoff(now);
    for (auto& [id, list] : channels_) {
        size_t before = list.size();
        pruneEnded(list, cutoff);
        if (list.size() != before) written_.erase(id);
    }
    save();
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(added < most ? added : most);
}

void Store::save() { saved_ = !path_.empty() && replaceFileDurably(path_, fileParts()); }

std::vector<std::string_view> Store::fileParts() {
    std::vector<std::string_view> parts;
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
