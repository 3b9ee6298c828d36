/*
 * Answers one verb with a JSON object of channel verdicts for each audience and profile. The
 * parameters are read and checked in full into a Ruling, the adult flag of each channel is worked
 * out once, and only then does writing begin. The writers walk the channels by index and ask
 * ruling.h for each verdict, so the channel list and its flags must stay in step. Nothing is kept
 * between calls.
 */
#include "gating/verbs.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gating/ruling.h"
#include "rpc/params.h"

namespace gating {
namespace {

// These bound the answer as well as the request, since it holds a verdict per channel for five
// audiences and each profile: 20000 channels with 16 profiles make 21 * 20000 = 420000 verdicts,
// plus the single "unlocked" one.
constexpr size_t kMaxChannels = 20000;
constexpr size_t kMaxProfiles = 16;
constexpr size_t kMaxAllowed = 5000;
constexpr size_t kMaxText = 256;

bool isAge(const json::Value& v) {
    // The floor test refuses fractions such as 12.5, and NaN fails the comparisons, so the casts
    // to int32_t that follow a true result are exact.
    return v.isNumber() && v.number == std::floor(v.number) && v.number >= 4 && v.number <= 18;
}

// A member that must be a string of at most 256 bytes; the messages name
// the member without a path, as clients already match them.
std::string boundedText(const json::Value& v, std::string_view name) {
    // The reads after each check, here and below, count on badParams not returning.
    if (!v.isString()) rpc::badParams(std::string(name) + " must be a string");
    if (v.string.size() > kMaxText) rpc::badParams(std::string(name) + ": at most 256 bytes");
    return v.string;
}

std::vector<Channel> readChannels(const json::Value& params) {
    const json::Value& list = rpc::requireArray(params, "channels");
    if (list.array.size() > kMaxChannels) rpc::badParams("channels: at most 20000");
    std::vector<Channel> channels;
    channels.reserve(list.array.size());
    for (const json::Value& c : list.array) {
        if (!c.isObject()) rpc::badParams("channels: [{key, family, number}]");
        Channel ch;
        ch.key = boundedText(c.get("key"), "key");
        ch.family = boundedText(c.get("family"), "family");
        ch.number = boundedText(c.get("number"), "number");
        channels.push_back(std::move(ch));
    }
    return channels;
}

std::vector<Profile> readProfiles(const json::Value& params) {
    std::vector<Profile> profiles;
    // Leaving "profiles" out is allowed and gives none; a profile that is present must bring
    // allowedChannels, even if empty.
    if (!params.has("profiles")) return profiles;
    const json::Value& list = rpc::requireArray(params, "profiles");
    if (list.array.size() > kMaxProfiles) rpc::badParams("profiles: at most 16");
    for (const json::Value& p : list.array) {
        if (!p.isObject()) rpc::badParams("profiles: [{id, ageThreshold, allowedChannels}]");
        Profile profile;
        profile.id = boundedText(p.get("id"), "id");
        if (profile.id.empty()) rpc::badParams("id must not be empty");
        const json::Value& age = p.get("ageThreshold");
        if (!isAge(age)) rpc::badParams("ageThreshold: a whole number from 4 to 18");
        profile.ageThreshold = static_cast<int32_t>(age.number);
        const json::Value& allowed = p.get("allowedChannels");
        if (!allowed.isArray()) rpc::badParams("allowedChannels must be an array");
        if (allowed.array.size() > kMaxAllowed) rpc::badParams("allowedChannels: at most 5000");
        for (const json::Value& key : allowed.array)
            profile.allowedChannels.push_back(boundedText(key, "allowedChannels"));
        // Sorted for lookups; byte-wise, as keys are compared.
        std::sort(profile.allowedChannels.begin(), profile.allowedChannels.end());
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

// A verdict is a four-element array read by position. An allowed channel outside the adult
// section, with threshold 12 and a profile age of 10, gives [1,"",12,10]; the last element is -1
// for audiences without a profile.
void writeVerdict(json::Writer& out, const Verdict& v) {
    out.beginArray();
    out.number(v.visible ? 1 : 0);
    out.string(v.reason);
    out.number(v.threshold);
    out.number(v.profileThreshold);
    out.endArray();
}

struct Ruling {
    int32_t threshold = 0;
    std::vector<Channel> channels;
    // Filled in the order of channels, so index i means the same channel in both.
    std::vector<bool> adult;  // per channel
    std::vector<Profile> profiles;
};

// The "channels" member of one audience: every channel by key, in input
// order (repeated keys are written as often as they come).
template <typename VerdictOf>
void writeChannels(json::Writer& out, const Ruling& r, VerdictOf verdictOf) {
    out.key("channels");
    out.beginObject();
    for (size_t i = 0; i < r.channels.size(); ++i) {
        out.key(r.channels[i].key);
        writeVerdict(out, verdictOf(i));
    }
    out.endObject();
}

void writeAudience(json::Writer& out, const Ruling& r, Audience audience) {
    // Terrestrial channel 680 gives a guest [0,"adult section",0,-1], while the locked desktop
    // gets the same reason with 1 in front: still visible, but marked.
    writeChannels(out, r, [&](size_t i) { return audienceVerdict(audience, r.adult[i], r.threshold); });
}

void writeRecording(json::Writer& out, int32_t threshold, int32_t profileThreshold) {
    out.key("recording");
    out.beginArray();
    out.number(threshold);
    out.number(profileThreshold);
    out.endArray();
}

void writeRuling(json::Writer& out, const Ruling& r) {
    out.beginObject();
    out.key("shapes");
    out.beginObject();

    out.key("desktop-open");
    out.beginObject();
    writeAudience(out, r, Audience::DesktopOpen);
    out.key("recording");
    out.null();
    out.endObject();

    out.key("desktop");
    out.beginObject();
    writeAudience(out, r, Audience::Desktop);
    out.key("unlocked");
    // The default verdict, [1,"",0,-1], is the one the open desktop gets for each channel.
    writeVerdict(out, Verdict{});
    out.key("recording");
    out.null();
    out.endObject();

    out.key("owner-device");
    out.beginObject();
    writeAudience(out, r, Audience::OwnerDevice);
    out.key("recording");
    out.null();
    out.endObject();

    out.key("guest");
    out.beginObject();
    writeAudience(out, r, Audience::Guest);
    writeRecording(out, r.threshold, -1);
    out.endObject();

    for (const Profile& p : r.profiles) {
        out.key("profile:" + p.id);
        out.beginObject();
        writeChannels(out, r, [&](size_t i) {
            const std::vector<std::string>& list = p.allowedChannels;
            // An empty list admits every channel, so it is tested before the search, which would
            // find nothing in it. The search needs the sorted order that readProfiles leaves.
            bool allowed = list.empty() || std::binary_search(list.begin(), list.end(), r.channels[i].key);
            // A refusal by the list outranks the adult section: a channel that meets both gets
            // "not allowed".
            return profileVerdict(allowed, r.adult[i], r.threshold, p.ageThreshold);
        });
        writeRecording(out, r.threshold, p.ageThreshold);
        out.key("guide");
        out.string("omit");
        out.endObject();
    }
    out.endObject();

    out.key("guide");
    out.beginObject();
    writeAudience(out, r, Audience::Guide);
    out.key("owner");
    out.string("tag");
    out.key("other");
    out.string("redact");
    out.endObject();

    out.endObject();
}

void parentalRuling(const json::Value& params, json::Writer& out) {
    Ruling r;
    const json::Value& threshold = params.get("threshold");
    if (!isAge(threshold)) rpc::badParams("threshold: a whole number from 4 to 18");
    r.threshold = static_cast<int32_t>(threshold.number);
    r.channels = readChannels(params);
    r.profiles = readProfiles(params);
    r.adult.reserve(r.channels.size());
    // Needs one entry per channel before writeRuling, which indexes adult without a bounds check.
    for (const Channel& c : r.channels) r.adult.push_back(isAdultSection(c));
    // Comes last, so that bad parameters are refused before any of the answer has been written.
    writeRuling(out, r);
}

}  // namespace

void registerGatingVerbs(rpc::Dispatcher& d) { d.on("parentalRuling", parentalRuling); }

}  // namespace gating
