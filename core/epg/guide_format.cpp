#include "epg/guide_format.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "json/reader.h"
#include "rpc/params.h"

namespace epg {
namespace {

int32_t ratingOf(double x) { return x == std::floor(x) && x >= 4 && x <= 18 ? static_cast<int32_t>(x) : 0; }

// Sets the field that the member `name` of an event object stands for from
// the member's value, whose kind is `kind`; a member of another kind than
// the field takes puts the field back to its default, as when it is absent.
// Applying every member in document order gives the same event as looking
// up the last value of each name: a repeated name keeps the later value.
// `value` gives number() and string(out) (replacing out) on request; returns
// whether the value was asked for, so that a reader can skip it otherwise.
template <typename Source>
bool readMember(Event& e, std::string_view name, json::Kind kind, Source& value) {
    const bool number = kind == json::Kind::Number;
    const bool string = kind == json::Kind::String;
    auto text = [&](std::string& field, const char* absent) {
        if (string)
            value.string(field);
        else
            field = absent;
        return string;
    };
    if (name == "start") {
        e.start = number ? rpc::saturateToInt64(value.number()) : 0;
        return number;
    }
    if (name == "stop") {
        e.stop = number ? rpc::saturateToInt64(value.number()) : 0;
        return number;
    }
    if (name == "title") return text(e.title, "");
    if (name == "desc") return text(e.desc, "");
    if (name == "lang") return text(e.lang, "eng");
    if (name == "genre") {
        e.genre = number ? rpc::saturateToInt32(value.number()) : -1;
        return number;
    }
    if (name == "series") return text(e.series, "");
    if (name == "episode") return text(e.episode, "");
    if (name == "rating") {
        e.rating = number ? ratingOf(value.number()) : 0;
        return number;
    }
    if (name == "src") {
        // "sd" or the default; the string itself is not kept.
        bool sd = string && value.equals("sd");
        e.src = sd ? "sd" : "eit";
        return string;
    }
    return false;
}

// A member of a parsed object.
struct ParsedMember {
    const json::Value& v;
    double number() const { return v.number; }
    void string(std::string& out) const { out = v.string; }
    bool equals(std::string_view s) const { return v.string == s; }
};

// The member value the reader stands on.
struct PulledMember {
    json::Reader& r;
    std::string& scratch;
    double number() const { return r.number(); }
    void string(std::string& out) const {
        out.clear();
        r.appendString(out);
    }
    bool equals(std::string_view s) const { return r.string(scratch) == s; }
};

std::vector<Event> readList(const json::Value& list) {
    std::vector<Event> events;
    events.reserve(list.array.size());
    for (const json::Value& item : list.array) events.push_back(readEvent(item));
    return events;
}

// The array the reader stands on, appended to `events`.
void pullList(json::Reader& r, std::vector<Event>& events) {
    std::string nameScratch, valueScratch;
    if (!r.enterArray()) return;
    do {
        Event& e = events.emplace_back();
        if (r.peek() != json::Kind::Object) {
            r.skip();
            continue;
        }
        if (!r.enterObject()) continue;
        do {
            std::string_view name = r.key(nameScratch);
            PulledMember value{r, valueScratch};
            if (!readMember(e, name, r.peek(), value)) r.skip();
        } while (r.nextMember());
    } while (r.nextElement());
}

}  // namespace

Event readEvent(const json::Value& v) {
    Event e;
    if (!v.isObject()) return e;
    for (const auto& [name, m] : v.object) {
        ParsedMember value{m};
        readMember(e, name, m.kind, value);
    }
    return e;
}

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
        // Events go straight from the text into the map: no parsed values
        // in between, and each string is decoded once, into its event.
        json::Reader r(text);
        // Whatever else the text holds, or whether it parses at all, it
        // is no guide.
        if (r.peek() != json::Kind::Object) return false;
        std::string idScratch;
        if (r.enterObject()) {
            do {
                std::string_view id = r.key(idScratch);
                // A repeated id counts with its last value, as in a parsed
                // object.
                auto it = out.find(id);
                if (r.peek() == json::Kind::Array) {
                    if (it == out.end())
                        it = out.emplace(std::string(id), std::vector<Event>{}).first;
                    else
                        it->second.clear();
                    pullList(r, it->second);
                } else {
                    r.skip();
                    if (it != out.end()) out.erase(it);
                }
            } while (r.nextMember());
        }
        sortChannels(out);
        return true;
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

}  // namespace epg
