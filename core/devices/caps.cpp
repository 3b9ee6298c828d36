/*
 * Works out which containers, codecs and heights a browser can be sent, from its own report, a
 * known profile, playback tests and explicit overrides. readCapsRequest checks the params and
 * gathers them in a CapsRequest; computeCaps starts from the report, lets a known profile replace
 * that, then applies the tests and last the overrides; writeCaps turns the outcome into JSON. Some
 * computing steps read JSON fields without checking their kind again, so validation has to run
 * first. Failed tests can become overrides too, and applyOverrides also keeps maxChannels in step
 * with the audio list.
 */
#include "devices/caps.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "devices/browser.h"
#include "devices/text_forms.h"
#include "rpc/params.h"

namespace devices {

namespace {

// Arrays of results and overrides hold at most this many elements.
constexpr size_t kListLimit = 10000;

std::string indexed(std::string_view name, size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

[[noreturn]] void bad(std::string_view what, std::string_view mustBe) {
    rpc::badParams("'" + std::string(what) + "' " + std::string(mustBe));
}

// True only for a key that is there with the wrong kind; a missing key passes, which is what makes
// these fields optional.
bool presentNot(const json::Value& object, std::string_view key, json::Kind kind) {
    return object.has(key) && object.get(key).kind != kind;
}

// Later steps count on these checks: reportedCodecs reads each entry of types as a boolean without
// asking again.
void checkReport(const json::Value& report) {
    for (std::string_view key : {"hls", "mse"})
        if (presentNot(report, key, json::Kind::Bool)) bad("report." + std::string(key), "must be a boolean");
    for (std::string_view key : {"screenHeight", "devicePixelRatio"})
        if (presentNot(report, key, json::Kind::Number)) bad("report." + std::string(key), "must be a number");
    if (report.has("types")) {
        const json::Value& types = report.get("types");
        bool ok = types.isObject() &&
                  std::all_of(types.object.begin(), types.object.end(), [](const auto& m) { return m.second.isBool(); });
        if (!ok) bad("report.types", "must be an object of booleans");
    }
    if (report.has("decoding")) {
        const json::Value& decoding = report.get("decoding");
        bool ok = decoding.isObject() && std::all_of(decoding.object.begin(), decoding.object.end(), [](const auto& m) {
                      return m.second.isObject() && !presentNot(m.second, "supported", json::Kind::Bool) &&
                             !presentNot(m.second, "smooth", json::Kind::Bool);
                  });
        if (!ok) bad("report.decoding", "must be an object of {supported, smooth}");
    }
}

void readTest(const json::Value& test, CapsRequest& r) {
    if (!test.isObject()) bad("test", "must be an object");
    if (presentNot(test, "preflight", json::Kind::Bool)) bad("test.preflight", "must be a boolean");
    r.hasTest = true;
    r.preflight = truthy(test.get("preflight"));
    const json::Value& results = test.get("results");
    if (!results.isArray()) bad("test.results", "must be an array");
    if (results.array.size() > kListLimit) bad("test.results", "holds more than 10000 results");
    for (size_t i = 0; i < results.array.size(); ++i) {
        const json::Value& e = results.array[i];
        const json::Value& frames = e.get("frames");
        if (!e.isObject() || !e.get("clip").isString() || !e.get("answer").isString() || !frames.isObject() ||
            !frames.get("dropped").isNumber() || !frames.get("total").isNumber())
            bad(indexed("test.results", i), "must be {clip, answer, frames: {dropped, total}}");
        r.results.push_back({e.get("clip").string, e.get("answer").string, frames.get("dropped").number,
                             frames.get("total").number});
    }
}

void readOverrides(const json::Value& overrides, CapsRequest& r) {
    if (!overrides.isArray()) bad("overrides", "must be an array");
    if (overrides.array.size() > kListLimit) bad("overrides", "holds more than 10000 overrides");
    for (size_t i = 0; i < overrides.array.size(); ++i) {
        const json::Value& e = overrides.array[i];
        if (!e.isObject() || !e.get("codec").isString() || presentNot(e, "maxHeight", json::Kind::Number) ||
            presentNot(e, "interlaced", json::Kind::Bool))
            bad(indexed("overrides", i), "must be {codec, maxHeight?, interlaced?}");
        CapOverride o;
        o.codec = e.get("codec").string;
        if (e.has("maxHeight")) o.maxHeight = e.get("maxHeight").number;
        o.noInterlace = e.has("interlaced") && !e.get("interlaced").boolean;
        r.overrides.push_back(std::move(o));
    }
}

bool holds(const std::vector<std::string>& list, std::string_view x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

// The first video entry of a codec, const or not as the record is.
template <typename Caps>
auto firstVideo(Caps& caps, std::string_view codec) -> decltype(&caps.video.front()) {
    // Null when the codec is absent. The pointer goes stale once entries are added to or erased
    // from caps.video.
    for (auto& v : caps.video)
        if (v.codec == codec) return &v;
    return nullptr;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Maps the codec strings marked true to codec names, ignoring ASCII case: "avc1.640028" becomes
// h264. Unknown strings are dropped, and the set folds several profiles of one codec into one
// name.
std::set<std::string> reportedCodecs(const json::Value& report) {
    std::set<std::string> codecs;
    for (const auto& [name, value] : report.get("types").object) {
        if (!value.boolean) continue;
        std::string n = lowerAscii(name);
        if (startsWith(n, "avc1.") || startsWith(n, "avc3.")) codecs.insert("h264");
        else if (startsWith(n, "hvc1.") || startsWith(n, "hev1.")) codecs.insert("hevc");
        else if (n == "ac-3") codecs.insert("ac3");
        else if (n == "ec-3") codecs.insert("eac3");
        else if (n == "mp4a.40.2") codecs.insert("aac");
        else if (n == "mp4a.40.5" || n == "mp4a.40.29") codecs.insert("heaac");
    }
    // Either AAC flavour vouches for both.
    if (codecs.count("aac") || codecs.count("heaac")) codecs.insert({"aac", "heaac"});
    return codecs;
}

// The height that the report supports.
double reportedHeight(const json::Value& report) {
    const json::Value& decoding = report.get("decoding");
    // A non-empty decoding object decides alone: 1080 or 720 must be both supported and smooth,
    // else the height is 576, whatever the screen.
    if (decoding.isObject() && !decoding.object.empty()) {
        auto smooth = [&](std::string_view h) {
            const json::Value& d = decoding.get(h);
            return truthy(d.get("supported")) && truthy(d.get("smooth"));
        };
        return smooth("1080") ? 1080 : smooth("720") ? 720 : 576;
    }
    double height = 1080;
    if (truthy(report.get("screenHeight"))) {
        double screen = report.get("screenHeight").number;
        // Scales to device pixels before choosing: 800 at ratio 2 is 1600 and keeps 1080, 800 at
        // ratio 1 gives 720, 400 at 1.5 is 600 and gives 576.
        if (report.get("devicePixelRatio").isNumber()) screen *= report.get("devicePixelRatio").number;
        if (screen < 1080) height = screen >= 720 ? 720 : 576;
    }
    return height;
}

// Empty when the report names no known codec; computeCaps then depends on a profile alone.
std::optional<Capabilities> fromReport(const json::Value& report) {
    std::set<std::string> codecs = reportedCodecs(report);
    const bool video = codecs.count("h264") || codecs.count("hevc");
    std::vector<std::string> audio;
    // A fixed list rather than the set's own sorted order, which would put heaac last.
    for (const char* a : {"aac", "heaac", "ac3", "eac3"})
        if (codecs.count(a)) audio.push_back(a);
    if (!video && audio.empty()) return std::nullopt;

    Capabilities caps;
    const double height = reportedHeight(report);
    const bool mse = truthy(report.get("mse"));
    if (truthy(report.get("hls")) || (mse && video)) caps.containers.push_back("hls");
    if (mse && video) caps.containers.push_back("mp4");
    // The list is never left empty: hls is the fallback, for example for an audio-only report
    // without hls.
    if (caps.containers.empty()) caps.containers.push_back("hls");
    // h264 states interlaced as false, while hevc leaves it unset, and writeCaps omits what is
    // unset.
    if (codecs.count("h264")) caps.video.push_back({"h264", height, false, std::nullopt});
    if (codecs.count("hevc")) caps.video.push_back({"hevc", height, std::nullopt, std::nullopt});
    caps.audio = std::move(audio);
    if (codecs.count("ac3") || codecs.count("eac3")) caps.maxChannels = 6;
    return caps;
}

// The row's values win over the report, which can only lower the height and unlock codecs of mode
// 2.
Capabilities fromProfile(const BrowserProfile& row, const std::optional<Capabilities>& reported) {
    Capabilities caps;
    // Level 5.1 gives 1080, 3.1 gives 720 and anything lower 576; a reported 720 then caps a 1080
    // row at 720.
    double height = row.h264Level >= 4 ? 1080 : row.h264Level >= 3.1 ? 720 : 576;
    if (reported)
        if (const VideoCap* h = firstVideo(*reported, "h264"); h && h->maxHeight) height = std::min(height, *h->maxHeight);
    caps.video.push_back({"h264", height, row.interlaced, std::nullopt});
    // Mode 2: when the browser's own report says so.
    auto allowed = [&](int32_t mode, bool reportedToo) { return mode == 1 || (mode == 2 && reportedToo); };
    // With mode 2 and no usable report, reported is empty and the codec stays out.
    if (allowed(row.hevcMode, reported && firstVideo(*reported, "hevc")))
        caps.video.push_back({"hevc", height, std::nullopt, std::nullopt});
    caps.audio = {"aac", "heaac"};
    if (allowed(row.ac3Mode, reported && holds(reported->audio, "ac3"))) caps.audio.push_back("ac3");
    if (allowed(row.eac3Mode, reported && holds(reported->audio, "eac3"))) caps.audio.push_back("eac3");
    caps.containers = row.hlsOnly ? std::vector<std::string>{"hls"} : std::vector<std::string>{"hls", "mp4"};
    if (holds(caps.audio, "ac3") || holds(caps.audio, "eac3")) caps.maxChannels = 6;
    return caps;
}

class Tests {
public:
    explicit Tests(const std::vector<TestResult>& results) : results_(results) {}

    // Looks at the first result of the clip only, and a clip without a result does not pass.
    bool passes(std::string_view clip) const {
        auto it = std::find_if(results_.begin(), results_.end(), [&](const TestResult& r) { return r.clip == clip; });
        if (it == results_.end()) return false;
        bool interlacedClip = clip == "i576" || clip == "i1080";
        // An "auto" answer is enough for the other clips; the two interlaced ones need an explicit
        // "yes".
        if (!(it->answer == "yes" || (it->answer == "auto" && !interlacedClip))) return false;
        if (clip == "ac3") return true;
        // total > 0 guards the division. The limit is strict: 4 dropped of 100 pass, 5 of 100 do
        // not.
        return it->total > 0 && it->dropped / it->total < 0.05;
    }
    // Unlike passes, this considers every result of the clip, so one matching answer among several
    // is enough.
    bool any(std::string_view clip, std::initializer_list<std::string_view> answers) const {
        return std::any_of(results_.begin(), results_.end(), [&](const TestResult& r) {
            return r.clip == clip && std::find(answers.begin(), answers.end(), r.answer) != answers.end();
        });
    }
    bool anyFailed(std::string_view clip) const { return any(clip, {"failed", "no"}); }

private:
    const std::vector<TestResult>& results_;
};

// Passed tests edit caps directly, with or without preflight; failed ones become overrides and
// count only with it.
void applyTests(Capabilities& caps, const CapsRequest& r) {
    Tests t(r.results);
    if (VideoCap* h = firstVideo(caps, "h264")) {
        // A passed i1080 lifts the height limit on interlaced video; i576 alone limits it to 576.
        if (t.passes("i1080")) {
            h->interlaced = true;
            h->interlacedMaxHeight.reset();
        } else if (t.passes("i576")) {
            h->interlaced = true;
            h->interlacedMaxHeight = 576;
        }
    }
    if (t.passes("ac3") && !holds(caps.audio, "ac3")) {
        caps.audio.push_back("ac3");
        if (!caps.maxChannels) caps.maxChannels = 6;
    }
    if (!r.preflight) return;
    std::vector<CapOverride> found;
    // Heights here only lower: if p720 and i1080 both failed, 576 is applied first and the min in
    // applyOverrides keeps it over 720.
    if (t.anyFailed("p720")) found.push_back({"h264", 576, false});
    if (t.any("i1080", {"failed"})) found.push_back({"h264", 720, false});
    if (t.anyFailed("ac3")) {
        // An entry without a height removes the codec; a failed ac3 takes eac3 with it.
        found.push_back({"ac3", std::nullopt, false});
        found.push_back({"eac3", std::nullopt, false});
    }
    applyOverrides(caps, found);
}

void writeRoundTrip(json::Writer& out, double x) {
    std::string text;
    json::appendRoundTrip(text, x);
    out.raw(text);
}

void writeStrings(json::Writer& out, const std::vector<std::string>& list) {
    out.beginArray();
    for (const std::string& s : list) out.string(s);
    out.endArray();
}

}  // namespace

CapsRequest readCapsRequest(const json::Value& params) {
    CapsRequest r;
    const json::Value& report = params.get("report");
    if (!report.isObject()) bad("report", "must be an object");
    checkReport(report);
    // A pointer into params, not a copy: params must outlive the request.
    r.report = &report;
    if (params.has("profile")) {
        const json::Value& profile = params.get("profile");
        if (!profile.isString()) bad("profile", "must be a string");
        r.profile = profile.string;
    }
    // profile and test may be missing; report and overrides are checked in any case. The first
    // failed check decides the error.
    if (params.has("test")) readTest(params.get("test"), r);
    readOverrides(params.get("overrides"), r);
    return r;
}

// Applied in order, with three effects: noInterlace clears interlacing, a height lowers the limit,
// and an override with neither removes the codec from video and audio.
void applyOverrides(Capabilities& caps, const std::vector<CapOverride>& overrides) {
    for (const CapOverride& o : overrides) {
        VideoCap* entry = firstVideo(caps, o.codec);
        if (o.noInterlace) {
            if (entry) {
                entry->interlaced = false;
                entry->interlacedMaxHeight.reset();
            }
            continue;
        }
        if (entry && o.maxHeight) {
            // Can only lower: 720 over 1080 gives 720, 2160 over 1080 leaves 1080.
            entry->maxHeight = entry->maxHeight ? std::min(*o.maxHeight, *entry->maxHeight) : *o.maxHeight;
        } else if (entry) {
            caps.video.erase(std::remove_if(caps.video.begin(), caps.video.end(),
                                            [&](const VideoCap& v) { return v.codec == o.codec; }),
                             caps.video.end());
        }
        if (!o.maxHeight) caps.audio.erase(std::remove(caps.audio.begin(), caps.audio.end(), o.codec), caps.audio.end());
    }
    // Runs even for an empty list, so at the end maxChannels is present only beside ac3 or eac3.
    if (!holds(caps.audio, "ac3") && !holds(caps.audio, "eac3")) caps.maxChannels.reset();
}

std::optional<Capabilities> computeCaps(const CapsRequest& r) {
    std::optional<Capabilities> reported = fromReport(*r.report);
    std::optional<Capabilities> caps = reported;
    // An unknown profile id falls back to the report's caps; a known one gives caps even if the
    // report names no codec.
    if (r.profile)
        if (const BrowserProfile* row = profileById(*r.profile)) caps = fromProfile(*row, reported);
    if (!caps) return std::nullopt;
    // Tests come before overrides, so an override can still take back what a test granted.
    if (r.hasTest) applyTests(*caps, r);
    applyOverrides(*caps, r.overrides);
    return caps;
}

void writeCaps(json::Writer& out, const std::optional<Capabilities>& caps) {
    out.beginObject();
    out.key("caps");
    if (!caps) {
        out.null();
        out.endObject();
        return;
    }
    out.beginObject();
    out.key("containers");
    writeStrings(out, caps->containers);
    out.key("video");
    out.beginObject();
    // fromReport and fromProfile add at most one entry per codec, so keys do not repeat; without
    // entries this is an empty object.
    for (const VideoCap& v : caps->video) {
        out.key(v.codec);
        out.beginObject();
        if (v.maxHeight) {
            out.key("maxHeight");
            writeRoundTrip(out, *v.maxHeight);
        }
        if (v.interlaced) {
            out.key("interlaced");
            out.boolean(*v.interlaced);
        }
        if (v.interlacedMaxHeight) {
            out.key("interlacedMaxHeight");
            writeRoundTrip(out, *v.interlacedMaxHeight);
        }
        out.endObject();
    }
    out.endObject();
    out.key("audio");
    writeStrings(out, caps->audio);
    if (caps->maxChannels) {
        out.key("maxChannels");
        writeRoundTrip(out, *caps->maxChannels);
    }
    out.endObject();
    out.endObject();
}

}  // namespace devices
