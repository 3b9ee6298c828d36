#include "epg/guide_format.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "rpc/params.h"

namespace epg {
namespace {

const std::string* stringMember(const json::Value& v, std::string_view name) {
    const json::Value& m = v.get(name);
    return m.isString() ? &m.string : nullptr;
}

const double* numberMember(const json::Value& v, std::string_view name) {
    const json::Value& m = v.get(name);
    return m.isNumber() ? &m.number : nullptr;
}

}  // namespace

Event readEvent(const json::Value& v) {
    Event e;
    if (!v.isObject()) return e;
    if (const double* x = numberMember(v, "start")) e.start = rpc::saturateToInt64(*x);
    if (const double* x = numberMember(v, "stop")) e.stop = rpc::saturateToInt64(*x);
    if (const std::string* s = stringMember(v, "title")) e.title = *s;
    if (const std::string* s = stringMember(v, "desc")) e.desc = *s;
    if (const std::string* s = stringMember(v, "lang")) e.lang = *s;
    if (const double* x = numberMember(v, "genre")) e.genre = rpc::saturateToInt32(*x);
    if (const std::string* s = stringMember(v, "series")) e.series = *s;
    if (const std::string* s = stringMember(v, "episode")) e.episode = *s;
    if (const double* x = numberMember(v, "rating"); x && *x == std::floor(*x) && *x >= 4 && *x <= 18)
        e.rating = static_cast<int32_t>(*x);
    if (const std::string* s = stringMember(v, "src"); s && *s == "sd") e.src = "sd";
    return e;
}

ChannelMap readChannels(const json::Value& obj) {
    ChannelMap channels;
    if (!obj.isObject()) return channels;
    for (const auto& [id, list] : obj.object) {
        if (!list.isArray()) continue;
        std::vector<Event>& events = channels[id];
        events.reserve(list.array.size());
        for (const json::Value& item : list.array) events.push_back(readEvent(item));
    }
    return channels;
}

void sortChannels(ChannelMap& channels) {
    for (auto& [id, events] : channels)
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.start < b.start; });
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
        json::Value v = json::parse(text);
        if (!v.isObject()) return false;
        out = readChannels(v);
        sortChannels(out);
        return true;
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

}  // namespace epg
