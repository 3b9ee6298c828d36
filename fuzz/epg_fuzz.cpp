// The guide over arbitrary bytes: the text as a guide file (what open reads
// straight from the text, checked against reading a whole parsed value, both
// with the store's reading and with a plain rendering of its rules), and as
// channel maps merged into a store, checked against a plain quadratic
// rendering of the merge rules. The input is split at its first line feed:
// the part before is merged first, the part after second.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "epg/guide_format.h"
#include "epg/merge.h"
#include "epg/store.h"
#include "json/value.h"
#include "json/writer.h"
#include "rpc/params.h"

namespace {

constexpr int64_t kNow = 100000;

void check(bool ok) {
    if (!ok) std::abort();
}

bool sortedByStart(const epg::ChannelMap& channels) {
    for (const auto& [id, events] : channels)
        for (size_t i = 1; i < events.size(); ++i)
            if (events[i - 1].start > events[i].start) return false;
    return true;
}

// The reading rules of an event object, one lookup at a time.
epg::Event plainEvent(const json::Value& v) {
    epg::Event e;
    auto number = [&](const char* name) { return v.get(name).isNumber(); };
    auto string = [&](const char* name) { return v.get(name).isString(); };
    if (number("start")) e.start = rpc::saturateToInt64(v.get("start").number);
    if (number("stop")) e.stop = rpc::saturateToInt64(v.get("stop").number);
    if (string("title")) e.title = v.get("title").string;
    if (string("desc")) e.desc = v.get("desc").string;
    if (string("lang")) e.lang = v.get("lang").string;
    if (number("genre")) e.genre = rpc::saturateToInt32(v.get("genre").number);
    if (string("series")) e.series = v.get("series").string;
    if (string("episode")) e.episode = v.get("episode").string;
    if (number("rating")) {
        double r = v.get("rating").number;
        if (r == std::floor(r) && r >= 4 && r <= 18) e.rating = static_cast<int32_t>(r);
    }
    if (string("src") && v.get("src").string == "sd") e.src = "sd";
    return e;
}

epg::ChannelMap plainChannels(const json::Value& v) {
    epg::ChannelMap channels;
    for (const auto& [id, list] : v.object) {
        if (!list.isArray()) continue;
        std::vector<epg::Event>& events = channels[id];
        for (const json::Value& item : list.array) events.push_back(plainEvent(item));
        std::stable_sort(events.begin(), events.end(),
                         [](const epg::Event& a, const epg::Event& b) { return a.start < b.start; });
    }
    return channels;
}

// True when every channel id is written as itself: ids that are not valid
// UTF-8 are repaired on writing, so they may merge or move in the file.
bool idsWrittenAsThemselves(const epg::ChannelMap& channels) {
    for (const auto& [id, events] : channels) {
        json::Writer w;
        w.string(id);
        if (json::parse(w.text()).string != id) return false;
    }
    return true;
}

// Whatever loads writes back to a text that loads to the same text (once
// the ids are valid UTF-8, which they are after one writing).
void guideFile(std::string_view text) {
    epg::ChannelMap channels;
    bool loaded = epg::loadGuideText(text, channels);

    // The same, the plain ways: one parsed value for the whole text.
    epg::ChannelMap parsed, plain;
    bool plainLoaded = false;
    try {
        json::Value v = json::parse(text);
        plainLoaded = v.isObject();
        parsed = epg::readChannels(v);
        epg::sortChannels(parsed);
        if (plainLoaded) plain = plainChannels(v);
    } catch (const std::exception&) {
    }
    check(loaded == plainLoaded);
    if (!loaded) {
        check(channels.empty());
        return;
    }
    // Every member exactly, bytes and integers alike (the written text
    // would hide differences in ids, invalid UTF-8 and large numbers).
    check(channels == parsed);
    check(channels == plain);
    check(sortedByStart(channels));
    std::string written = epg::guideText(channels);
    epg::ChannelMap again;
    check(epg::loadGuideText(written, again));
    std::string rewritten = epg::guideText(again);
    if (idsWrittenAsThemselves(channels)) {
        check(rewritten == written);
    } else {
        epg::ChannelMap third;
        check(epg::loadGuideText(rewritten, third));
        check(epg::guideText(third) == rewritten);
    }
}

bool overlapsAny(const epg::Event& e, const std::vector<epg::Event>& set, bool onlyBroadcast) {
    for (const epg::Event& o : set)
        if ((!onlyBroadcast || o.src != "sd") && epg::overlaps(e, o)) return true;
    return false;
}

// The merge rules, one comparison at a time.
void plainMerge(epg::ChannelMap& guide, const json::Value& events, std::string_view source) {
    for (auto& [id, incoming] : epg::readChannels(events)) {
        std::vector<epg::Event> fresh = epg::freshEvents(incoming, source);
        if (fresh.empty()) continue;
        std::vector<epg::Event>& channel = guide[id];
        std::vector<epg::Event> accepted, result;
        for (const epg::Event& e : fresh)
            if (source != "sd" || !overlapsAny(e, channel, true)) accepted.push_back(e);
        for (const epg::Event& e : channel)
            if ((source == "sd" && e.src != "sd") || !overlapsAny(e, accepted, false)) result.push_back(e);
        result.insert(result.end(), accepted.begin(), accepted.end());
        std::stable_sort(result.begin(), result.end(),
                         [](const epg::Event& a, const epg::Event& b) { return a.start < b.start; });
        channel = result;
    }
    for (auto& [id, channel] : guide)
        std::erase_if(channel, [](const epg::Event& e) { return e.stop <= kNow - epg::kKeepEndedSeconds; });
}

json::Value parsedOrEmpty(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const std::exception&) {
        return json::Value{};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    guideFile(input);

    size_t split = input.find('\n');
    std::string_view firstText = input.substr(0, split);
    std::string_view secondText = split == std::string_view::npos ? input : input.substr(split + 1);
    const json::Value batches[2] = {parsedOrEmpty(firstText), parsedOrEmpty(secondText)};
    // The last byte picks the sources of the two merges.
    const unsigned pick = size ? data[size - 1] : 0;
    const char* sources[2] = {pick & 1 ? "sd" : "eit", pick & 2 ? "sd" : "eit"};

    epg::Store store([] { return kNow; });  // never opened: saves write nothing
    epg::ChannelMap expected;
    for (int i = 0; i < 2; ++i) {
        store.merge(batches[i], kNow, sources[i]);
        plainMerge(expected, batches[i], sources[i]);
        check(!store.saved());
        check(epg::guideText(store.channels()) == epg::guideText(expected));
        // What a save would write, kept per channel between saves.
        check(store.fileText() == epg::guideText(store.channels()));
    }
    check(sortedByStart(store.channels()));
    guideFile(epg::guideText(store.channels()));
    return 0;
}
