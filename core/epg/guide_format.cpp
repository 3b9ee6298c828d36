#include "epg/guide_format.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "rpc/params.h"

namespace epg {
namespace {

// The member `name` of an object if it has the given kind, else nullptr;
// mutable when `v` is, so that strings can be moved out.
template <typename V>
auto member(V& v, std::string_view name, json::Kind kind) -> decltype(&v.object.begin()->second) {
    auto it = v.object.find(name);
    return it != v.object.end() && it->second.kind == kind ? &it->second : nullptr;
}

std::string take(const std::string& s) { return s; }
std::string take(std::string& s) { return std::move(s); }

template <typename V>
Event read(V& v) {
    using json::Kind;
    Event e;
    if (!v.isObject()) return e;
    if (auto* m = member(v, "start", Kind::Number)) e.start = rpc::saturateToInt64(m->number);
    if (auto* m = member(v, "stop", Kind::Number)) e.stop = rpc::saturateToInt64(m->number);
    if (auto* m = member(v, "title", Kind::String)) e.title = take(m->string);
    if (auto* m = member(v, "desc", Kind::String)) e.desc = take(m->string);
    if (auto* m = member(v, "lang", Kind::String)) e.lang = take(m->string);
    if (auto* m = member(v, "genre", Kind::Number)) e.genre = rpc::saturateToInt32(m->number);
    if (auto* m = member(v, "series", Kind::String)) e.series = take(m->string);
    if (auto* m = member(v, "episode", Kind::String)) e.episode = take(m->string);
    if (auto* m = member(v, "rating", Kind::Number); m && m->number == std::floor(m->number) && m->number >= 4 &&
                                                     m->number <= 18)
        e.rating = static_cast<int32_t>(m->number);
    if (auto* m = member(v, "src", Kind::String); m && m->string == "sd") e.src = "sd";
    return e;
}

template <typename V>
std::vector<Event> readList(V& list) {
    std::vector<Event> events;
    events.reserve(list.array.size());
    for (auto& item : list.array) events.push_back(read(item));
    return events;
}

}  // namespace

Event readEvent(const json::Value& v) { return read(v); }

ChannelMap readChannels(const json::Value& obj) {
    ChannelMap channels;
    if (!obj.isObject()) return channels;
    for (const auto& [id, list] : obj.object)
        if (list.isArray()) channels.emplace(id, readList(list));
    return channels;
}

void sortChannels(ChannelMap& channels) {
    auto byStart = [](const Event& a, const Event& b) { return a.start < b.start; };
    for (auto& [id, events] : channels)
        // Guides this store wrote are in order already.
        if (!std::is_sorted(events.begin(), events.end(), byStart))
            std::stable_sort(events.begin(), events.end(), byStart);
}

void writeEvent(json::Writer& out, const Event& e) {
    out.beginObject();
    out.key("start");
    out.number(static_cast<double>(e.start));
    out.key("stop");
    out.number(static_cast<double>(e.stop));
    out.key("title");
    out.string(e.title);
    out.key("desc");
    out.string(e.desc);
    out.key("lang");
    out.string(e.lang);
    if (e.genre >= 0) {
        out.key("genre");
        out.number(e.genre);
    }
    if (!e.series.empty()) {
        out.key("series");
        out.string(e.series);
    }
    if (!e.episode.empty()) {
        out.key("episode");
        out.string(e.episode);
    }
    if (e.rating > 0) {
        out.key("rating");
        out.number(e.rating);
    }
    // "eit" is implied by absence.
    if (e.src == "sd") {
        out.key("src");
        out.string(e.src);
    }
    out.endObject();
}

void writeChannels(json::Writer& out, const ChannelMap& channels) {
    out.beginObject();
    for (const auto& [id, events] : channels) {
        out.key(id);
        out.beginArray();
        for (const Event& e : events) writeEvent(out, e);
        out.endArray();
    }
    out.endObject();
}

std::string guideText(const ChannelMap& channels) {
    json::Writer out;
    writeChannels(out, channels);
    return out.take();
}

bool loadGuideText(std::string_view text, ChannelMap& out) {
    out.clear();
    try {
        // Channel by channel: only one channel's parsed values exist at a
        // time, and their strings move into the events.
        bool isObject = json::parseObjectMembers(text, [&](std::string&& id, json::Value&& list) {
            // A repeated id counts with its last value, as in a parsed object.
            if (list.isArray())
                out.insert_or_assign(std::move(id), readList(list));
            else
                out.erase(id);
        });
        if (!isObject) {
            out.clear();
            return false;
        }
        sortChannels(out);
        return true;
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

}  // namespace epg
