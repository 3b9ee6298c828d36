/*
 * Turns a raw user agent into a short fingerprint and, where one fits, a row of a constant profile
 * table. identifyBrowser converts the text to UTF-16 units, classifyUserAgent runs ordered
 * substring tests on them through Agent, and findProfile picks the first row that covers the
 * resulting class. Order matters in two places: the tests go from specific to generic, and
 * overlapping rows resolve to the earlier one. Row pointers stay valid while the program runs,
 * since the table is built once and is const.
 */
#include "devices/browser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "devices/text_forms.h"
#include "unicode/utf.h"

namespace devices {

std::u16string toUnits(std::string_view ua) {
    std::u16string units;
    const auto* bytes = reinterpret_cast<const uint8_t*>(ua.data());
    size_t i = 0;
    while (i < ua.size() && units.size() < kUnitLimit) {
        uint32_t cp = 0;
        size_t length = unicode::utf8Sequence(bytes, ua.size(), i, cp);
        if (length == 0) {
            units += u'\uFFFD';
            ++i;
            continue;
        }
        if (cp < 0x10000) {
            units += static_cast<char16_t>(cp);
        } else {
            // Splits a code point above U+FFFF into a surrogate pair: U+1F600 leaves 0xF600,
            // giving 0xD83D and 0xDE00. At the limit the low half is dropped, so the last unit can
            // be a lone high surrogate.
            cp -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (cp >> 10));
            if (units.size() < kUnitLimit) units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        i += length;
    }
    return units;
}

namespace {

using Text = std::u16string_view;
constexpr size_t npos = Text::npos;

// The tests below compare code units with ASCII, case-sensitively; the
// needles are UTF-16 literals, so each test is one std::u16string_view scan.
class Agent {
public:
    explicit Agent(Text u) : u_(u) {}

    size_t size() const { return u_.size(); }
    char16_t at(size_t i) const { return u_[i]; }

    // The clamp matters because substr throws when its start lies past the end; clamped, it yields
    // an empty view that equals no non-empty needle.
    bool matchesAt(size_t i, Text x) const { return u_.substr(std::min(i, u_.size()), x.size()) == x; }
    size_t find(Text x, size_t from = 0) const { return u_.find(x, from); }
    bool contains(Text x) const { return u_.find(x) != npos; }

    static bool isWord(char16_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    static bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
    bool wordStartAt(size_t i) const { return i == 0 || !isWord(u_[i - 1]); }
    bool wordEndAt(size_t i) const { return i >= u_.size() || !isWord(u_[i]); }

    // X as a whole word somewhere.
    bool hasWord(Text x) const {
        for (size_t i = find(x); i != npos; i = find(x, i + 1))
            if (wordStartAt(i) && wordEndAt(i + x.size())) return true;
        return false;
    }
    // "AFT" at the start of a word, followed by a capital letter or digit.
    bool hasFireTvModel() const {
        for (size_t i = find(u"AFT"); i != npos; i = find(u"AFT", i + 1)) {
            if (!wordStartAt(i) || i + 3 >= u_.size()) continue;
            char16_t c = u_[i + 3];
            if ((c >= 'A' && c <= 'Z') || isDigit(c)) return true;
        }
        return false;
    }

    // Returns i itself when no digit stands there, including at or past the end; callers compare
    // the result with i to detect that.
    size_t digitRunEnd(size_t i) const {
        while (i < u_.size() && isDigit(u_[i])) ++i;
        return i;
    }
    // The maximal run of digits at i, as a double; nothing when no digit.
    std::optional<double> digitsAt(size_t i) const {
        size_t end = digitRunEnd(i);
        if (end == i) return std::nullopt;
        // Up to 15 digits the value is exact as it is summed up.
        if (end - i <= 15) {
            double v = 0;
            for (size_t k = i; k < end; ++k) v = v * 10 + (u_[k] - '0');
            return v;
        }
        std::string run;
        for (size_t k = i; k < end; ++k) run += static_cast<char>(u_[k]);
        return std::strtod(run.c_str(), nullptr);
    }

    // Yields the leading number only: "Chrome/120.0.1" gives 120, as the run ends at the dot. A
    // hit without digits is passed over and the search goes on. With word set, x must also start a
    // word.
    std::optional<double> versionAfter(Text x, bool word = false) const {
        for (size_t i = find(x); i != npos; i = find(x, i + 1)) {
            if (word && !wordStartAt(i)) continue;
            if (auto v = digitsAt(i + x.size())) return v;
        }
        return std::nullopt;
    }

private:
    Text u_;
};

// Reads the major version from the parenthesised part that opens with a device name: "(iPhone; CPU
// iPhone OS 17_2 like Mac OS X)" gives 17. tablet is set on a name match even if no version
// follows, so it means something only alongside a returned value.
std::optional<double> iosVersion(const Agent& a, bool& tablet) {
    for (size_t open = a.find(u"("); open != npos; open = a.find(u"(", open + 1)) {
        size_t nameEnd = 0;
        for (Text name : {Text(u"iPhone"), Text(u"iPod"), Text(u"iPad")})
            if (a.matchesAt(open + 1, name)) {
                nameEnd = open + 1 + name.size();
                tablet = name == u"iPad";
            }
        if (!nameEnd) continue;
        size_t close = a.find(u")", nameEnd);
        size_t limit = close == npos ? a.size() : close;
        for (size_t i = a.find(u" OS ", nameEnd); i != npos && i + 4 <= limit; i = a.find(u" OS ", i + 1)) {
            size_t end = a.digitRunEnd(i + 4);
            // Skips " OS " without digits, as in "Mac OS X", and a number that runs up to the
            // closing parenthesis. Past this check end < limit, so a.at(end) stays in range.
            if (end == i + 4 || end >= limit) continue;
            if (a.at(end) == '.' || a.at(end) == '_') return a.digitsAt(i + 4);
        }
    }
    return std::nullopt;
}

// Edg, Edge or EdgA as a word, then "/" and digits.
std::optional<double> edgeVersion(const Agent& a) {
    for (size_t i = a.find(u"Edg"); i != npos; i = a.find(u"Edg", i + 1)) {
        if (!a.wordStartAt(i)) continue;
        size_t k = i + 3;
        if (k < a.size() && (a.at(k) == 'e' || a.at(k) == 'A')) ++k;
        if (k < a.size() && a.at(k) == '/')
            if (auto v = a.digitsAt(k + 1)) return v;
    }
    return std::nullopt;
}

// Version/<digits>[digits and dots] Safari/: the digits right after Version/.
std::optional<double> safariVersion(const Agent& a) {
    for (size_t i = a.find(u"Version/"); i != npos; i = a.find(u"Version/", i + 1)) {
        size_t start = i + 8;
        size_t k = a.digitRunEnd(start);
        if (k == start) continue;
        while (k < a.size() && (Agent::isDigit(a.at(k)) || a.at(k) == '.')) ++k;
        // " Safari/" must follow at once: "Version/17.1 Safari/" gives 17, while "Version/4.0
        // Chrome/" is rejected and the search moves on.
        if (a.matchesAt(k, u" Safari/")) return a.digitsAt(start);
    }
    return std::nullopt;
}

}  // namespace

// Earlier tests settle agents that later ones could also claim, so their order is part of the
// result. An agent without a known platform, browser or version yields nothing.
std::optional<BrowserClass> classifyUserAgent(const std::u16string& units) {
    const Agent a(units);
    if (units.empty()) return std::nullopt;

    bool tablet = false;
    // Checked first and without a look at the browser's name: whatever matches as iOS is classed
    // as safari, with the OS version as its version.
    if (auto v = iosVersion(a, tablet)) return BrowserClass{"safari", "ios", tablet ? "tablet" : "phone", *v};

    if (a.contains(u"Tizen") && (a.contains(u"SMART-TV") || a.contains(u"SmartTV") || a.hasWord(u"TV"))) {
        // A Tizen TV is rated by its Tizen version; without one the agent stays unclassified
        // instead of falling through to the tests below.
        if (auto v = a.versionAfter(u"Tizen ")) return BrowserClass{"samsung", "tizen", "tv", *v};
        return std::nullopt;
    }
    if (a.contains(u"Web0S") || a.contains(u"webOS")) {
        // Here the version is Chrome's, so the minimum of 68 in the webos row is a Chrome version.
        if (auto v = a.versionAfter(u"Chrome/")) return BrowserClass{"webos", "webos", "tv", *v};
        return std::nullopt;
    }

    const bool android = a.contains(u"Android");
    const bool tv = a.contains(u"Android TV") || a.contains(u"GoogleTV") || a.hasFireTvModel() || a.contains(u"BRAVIA") ||
                    a.contains(u"SHIELD") || a.contains(u"SMART-TV") || a.hasWord(u"TV");

    // Tested before the Android branch, where an agent that also names Chrome/ would end up as
    // chrome.
    if (auto v = a.versionAfter(u"Silk/")) return BrowserClass{"silk", "fireos", a.hasFireTvModel() ? "tv" : "tablet", *v};

    BrowserClass c;
    if (android) {
        c.platform = "android";
        c.formFactor = tv ? "tv" : a.contains(u"Mobile") ? "phone" : "tablet";
    } else {
        c.formFactor = "desktop";
        // CrOS comes before the X11 test because Chrome OS agents name X11 as well.
        if (a.contains(u"Windows NT")) c.platform = "windows";
        else if (a.contains(u"CrOS")) c.platform = "chromeos";
        else if (a.contains(u"Macintosh") || a.contains(u"Mac OS X")) c.platform = "macos";
        else if (a.contains(u"Linux") || a.contains(u"X11")) c.platform = "linux";
        else return std::nullopt;
    }

    std::optional<double> v;
    // Samsung, Edge and Opera agents also carry Chrome/, so Chrome has to come after them. Opera
    // has no row in the table and gets a fingerprint but no profile.
    if ((v = a.versionAfter(u"SamsungBrowser/"))) c.browser = "samsung";
    else if ((v = edgeVersion(a))) c.browser = "edge";
    else if ((v = a.versionAfter(u"OPR/", true))) c.browser = "opera";
    else if ((v = a.versionAfter(u"Firefox/"))) c.browser = "firefox";
    else if ((v = a.versionAfter(u"Chrome/"))) c.browser = "chrome";
    else if (c.platform == "macos" && (v = safariVersion(a))) c.browser = "safari";
    else return std::nullopt;
    c.version = *v;
    return c;
}

BrowserIdentity identifyBrowser(std::string_view ua) {
    BrowserIdentity id;
    if (ua.empty()) {
        id.fingerprint = "none";
        return id;
    }
    std::u16string units = toUnits(ua);
    if (auto c = classifyUserAgent(units)) {
        id.fingerprint = c->browser + "/" + c->platform + "/" + c->formFactor + "/";
        appendNumberText(id.fingerprint, c->version);
        id.profile = findProfile(*c);
        return id;
    }
    uint32_t hash = 0x811C9DC5u;
    for (char16_t u : units) {
        // For ASCII text this equals a bytewise FNV-1a; other units are xored whole, 16 bits at
        // once. The product wraps modulo 2^32.
        hash ^= u;
        hash *= 16777619u;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "ua:%08x", hash);
    id.fingerprint = buf;
    return id;
}

std::string fingerprint(std::string_view ua) { return identifyBrowser(ua).fingerprint; }

const std::vector<BrowserProfile>& browserProfiles() {
    // Rows are matched top down: edge-windows and edge-desktop both cover Edge on Windows, and
    // only the first allows ac3 and eac3 on the browser's report.
    static const std::vector<BrowserProfile> table = {
        {"safari-ios", "Safari (iPhone, iPad)", "safari", {"ios"}, {"phone", "tablet"}, 14, true, 5.1, 1, false, 1, 1},
        {"safari-macos", "Safari (Mac)", "safari", {"macos"}, {"desktop"}, 14, false, 5.1, 1, false, 1, 1},
        {"chrome-android", "Chrome (Android)", "chrome", {"android"}, {"phone", "tablet"}, 100, false, 5.1, 2, false, 0, 0},
        {"samsung-internet", "Samsung Internet (Android)", "samsung", {"android"}, {"phone", "tablet"}, 16, false, 5.1, 2,
         false, 0, 0},
        {"firefox-android", "Firefox (Android)", "firefox", {"android"}, {"phone", "tablet"}, 100, false, 5.1, 0, false, 0,
         0},
        {"samsung-tizen-tv", "Samsung TV (Tizen)", "samsung", {"tizen"}, {"tv"}, 4, false, 5.1, 1, true, 1, 1},
        {"lg-webos-tv", "LG TV (webOS)", "webos", {"webos"}, {"tv"}, 68, false, 5.1, 1, true, 1, 1},
        {"silk-firetv", "Silk (Fire TV)", "silk", {"fireos", "android"}, {"tv"}, 90, false, 4.1, 2, false, 2, 2},
        {"chrome-androidtv", "Chrome (Android TV)", "chrome", {"android"}, {"tv"}, 100, false, 4.1, 2, false, 2, 2},
        {"edge-windows", "Edge (Windows)", "edge", {"windows"}, {"desktop"}, 100, false, 5.1, 2, false, 2, 2},
        {"edge-desktop", "Edge (desktop)", "edge", {"windows", "macos", "linux", "chromeos"}, {"desktop"}, 100, false,
         5.1, 2, false, 0, 0},
        {"chrome-desktop", "Chrome (desktop)", "chrome", {"windows", "macos", "linux", "chromeos"}, {"desktop"}, 100,
         false, 5.1, 2, false, 0, 0},
        {"firefox-desktop", "Firefox (desktop)", "firefox", {"windows", "macos", "linux", "chromeos"}, {"desktop"}, 100,
         false, 5.1, 0, false, 0, 0},
    };
    return table;
}

// All four conditions must hold and minVersion is inclusive: Chrome 100 on Windows gets
// chrome-desktop, Chrome 99 gets null.
const BrowserProfile* findProfile(const BrowserClass& c) {
    auto has = [](const std::vector<std::string>& list, const std::string& x) {
        return std::find(list.begin(), list.end(), x) != list.end();
    };
    for (const BrowserProfile& p : browserProfiles())
        if (p.family == c.browser && has(p.platforms, c.platform) && has(p.forms, c.formFactor) &&
            p.minVersion <= c.version)
            return &p;
    return nullptr;
}

const BrowserProfile* profileById(std::string_view id) {
    for (const BrowserProfile& p : browserProfiles())
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace devices
