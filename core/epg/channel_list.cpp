/*
 * Reads sources from request parameters, merges their channels into one sorted list and finds the
 * sources that may tune a channel. parseSources builds the vector that the other two work on.
 * listChannels refers back to it by source and channel index, so its result is only meaningful
 * beside the same, unchanged vector. Sorting goes by familyRank first and then by naturalCompare
 * on the channel numbers.
 */
#include "epg/channel_list.h"

#include <algorithm>
#include <unordered_map>

#include "rpc/params.h"

namespace epg {
namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Folds ASCII only; bytes from 0x80 up stay as they are.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// other (punctuation, space, control) < digit < letter (bytes >= 0x80 too)
int byteClass(unsigned char c) {
    if (isDigit(c)) return 1;
    if (isAsciiLetter(c) || c >= 0x80) return 2;
    return 0;
}

// Compares the digit runs starting at a[i] and b[j] as numbers and moves
// both positions past them.
int compareDigitRuns(std::string_view a, size_t& i, std::string_view b, size_t& j) {
    auto run = [](std::string_view s, size_t& p) {
        while (p < s.size() && s[p] == '0') ++p;  // leading zeros do not count
        size_t from = p;
        while (p < s.size() && isDigit(static_cast<unsigned char>(s[p]))) ++p;
        return s.substr(from, p - from);  // empty for a run of zeros: the number 0
    };
    std::string_view ra = run(a, i);
    std::string_view rb = run(b, j);
    // Without leading zeros the longer run is the larger number, and runs of equal length compare
    // as text. Nothing is converted, so no length can overflow: 9 against 10 is decided by one
    // digit against two.
    if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
    int c = ra.compare(rb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// Orders "5.2" before "5.10", because digit runs compare as numbers. A result of 0 does not mean
// equal bytes: "07" and "7" tie, and so do "A" and "a".
int naturalCompare(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[j]);
        if (isDigit(ca) && isDigit(cb)) {
            if (int c = compareDigitRuns(a, i, b, j)) return c;
            // The digit runs have already been passed; the increments below would skip a
            // character.
            continue;
        }
        int ka = byteClass(ca), kb = byteClass(cb);
        if (ka != kb) return ka < kb ? -1 : 1;
        if (lower(ca) != lower(cb)) return lower(ca) < lower(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text ran out with no difference found, so the shorter goes first: "5" before "5.1".
    bool aLeft = i < a.size(), bLeft = j < b.size();
    return aLeft == bLeft ? 0 : aLeft ? 1 : -1;
}

int familyRank(const SourceChannel& channel) {
    std::string_view family = channel.family;
    if (family.empty()) {
        std::string_view key = channel.key;
        // The key "cable-12" gives "cable"; a key without a dash is taken whole.
        family = key.substr(0, key.find('-'));
    }
    if (family == "terrestrial") return 0;
    if (family == "satellite") return 1;
    if (family == "cable") return 2;
    if (family == "atsc") return 3;
    // An unknown family sorts ahead of all the known ones.
    return -1;
}

std::vector<Source> parseSources(const json::Value& params) {
    const json::Value& list = rpc::requireArray(params, "sources");
    std::vector<Source> sources;
    sources.reserve(list.array.size());
    for (const json::Value& item : list.array) {
        if (!item.isObject()) rpc::badParams("each source must be an object");
        const json::Value& s = item;
        Source source;
        source.id = rpc::requireString(s, "id");
        source.calibration = s.stringOr("calibration", "");
        const json::Value& channels = s.get("channels");
        if (!channels.isArray()) rpc::badParams("source " + source.id + ": 'channels' must be an array");
        source.channels.reserve(channels.array.size());
        for (const json::Value& c : channels.array) {
            SourceChannel channel;
            channel.key = rpc::requireString(c, "key");
            channel.number = c.stringOr("number", "");
            const json::Value& features = c.get("features");
            // Only a JSON true switches this on; 1 or "true" leaves it off.
            channel.features = features.isBool() && features.boolean;
            channel.family = c.stringOr("family", "");
            source.channels.push_back(std::move(channel));
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

std::vector<ListedChannel> listChannels(const std::vector<Source>& sources) {
    std::vector<ListedChannel> list;
    // Runs parallel to `list`: true once the entry has its extras, from its provider or from a
    // later source.
    std::vector<bool> featuresSettled;
    std::unordered_map<std::string_view, size_t> byKey;  // views into `sources`
    for (size_t s = 0; s < sources.size(); ++s) {
        const auto& channels = sources[s].channels;
        for (size_t c = 0; c < channels.size(); ++c) {
            const SourceChannel& ch = channels[c];
            // list.size() is the position the entry will take if the key is new. These positions
            // hold only until the sort, so the merge has to be complete by then.
            auto [it, first] = byKey.try_emplace(ch.key, list.size());
            if (first) {
                // The first source to carry a key provides the channel. If source 0 lacks the
                // extras and sources 1 and 2 have them, featuresFrom changes from -1 to 1 and
                // stays there.
                list.push_back({ch.key, static_cast<int32_t>(s), static_cast<int32_t>(c), -1});
                featuresSettled.push_back(ch.features);
            } else if (!featuresSettled[it->second] && ch.features) {
                // The providing source lacks the extras; the first later one
                // that has them supplies them.
                list[it->second].featuresFrom = static_cast<int32_t>(s);
                featuresSettled[it->second] = true;
            }
        }
    }

    auto provider = [&](const ListedChannel& e) -> const SourceChannel& {
        return sources[static_cast<size_t>(e.source)].channels[static_cast<size_t>(e.index)];
    };
    // Stable, so channels that tie in family and number keep the order in which the sources listed
    // them.
    std::stable_sort(list.begin(), list.end(), [&](const ListedChannel& x, const ListedChannel& y) {
        const SourceChannel& a = provider(x);
        const SourceChannel& b = provider(y);
        int ra = familyRank(a), rb = familyRank(b);
        if (ra != rb) return ra < rb;
        return naturalCompare(a.number, b.number) < 0;
    });
    return list;
}

std::vector<std::string> tunerCandidates(const std::vector<Source>& sources, std::string_view channel) {
    std::vector<std::string> candidates;
    // Kept apart from `candidates`: a channel carried only by sources with failed calibration is
    // known and gives an empty list, while one that no source carries throws.
    bool known = false;
    for (const Source& s : sources) {
        bool carries = std::any_of(s.channels.begin(), s.channels.end(),
                                   [&](const SourceChannel& c) { return c.key == channel; });
        if (!carries) continue;
        known = true;
        // Tests the prefix, so text after "failed" does not matter. An empty calibration, the
        // default when none is given, passes.
        if (!s.calibration.starts_with("failed")) candidates.push_back(s.id);
    }
    if (!known) throw rpc::VerbError{"E_UNKNOWN_CHANNEL", "unknown channel " + std::string(channel)};
    return candidates;
}

}  // namespace epg
