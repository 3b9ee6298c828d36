/*
 * Checks how user agent strings turn into a fingerprint and, for some of them, a browser profile.
 * Classified agents go through the browserProfile verb and the whole JSON reply is compared, so an
 * extra or missing member fails. Unclassified agents are passed to the devices functions directly,
 * and their hash is compared with one computed here. Both the conversion to UTF-16 units and its
 * cut at 512 units are tested separately, because that hash is taken over the converted units.
 */
#include "devices/browser.h"

#include <gtest/gtest.h>

#include <string>

#include "verb_fixture.h"

namespace {

using devtest::bad;
using devtest::ok;

// FNV-1a over UTF-16 units, written out plainly.
std::string hashed(const std::u16string& units) {
    // Unsigned 32-bit arithmetic wraps, which the hash relies on. Each 16-bit unit is mixed in
    // whole, not byte by byte, so a non-ASCII agent hashes differently from its UTF-8 bytes. The
    // single unit 'a' gives ua:e40c292c.
    uint32_t h = 2166136261u;
    for (char16_t u : units) h = (h ^ u) * 16777619u;
    char buf[16];
    // The text is always 11 characters, "ua:" and eight zero-padded hex digits, so it fits the
    // buffer with its terminator.
    std::snprintf(buf, sizeof buf, "ua:%08x", h);
    return buf;
}

// A fingerprint reads family/system/form/major version, and the table pins which token supplies
// each part. The version comes from the system on iOS (17_1 gives 17) and Tizen, but from Version/
// for Safari on macOS. CriOS on an iPhone still counts as safari, "XEdg/5" does not count as Edge,
// and an Android agent with Chrome but no Mobile is a tablet unless it is recognised as a
// television.
TEST(Browser, Classification) {
    struct Case {
        std::string ua, fingerprint, profile;
    } cases[] = {
        // Phones and tablets.
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0 Mobile/15E148 Safari/604.1",
         "safari/ios/phone/17", "safari-ios"},
        {"Mozilla/5.0 (iPad; CPU OS 13_2 like Mac OS X)", "safari/ios/tablet/13", ""},
        {"Mozilla/5.0 (iPod touch; CPU iPhone OS 15.4 like Mac OS X)", "safari/ios/phone/15", "safari-ios"},
        {"Mozilla/5.0 (Linux; Android 12; SM-S906N Build/QP1A.190711.020) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36",
         "chrome/android/phone/120", "chrome-android"},
        {"Mozilla/5.0 (Linux; Android 12; SM-S906N Build/QP1A.190711.020) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/23.0 Chrome/120.0.0.0 Mobile Safari/537.36",
         "samsung/android/phone/23", "samsung-internet"},
        {"Mozilla/5.0 (Android 14; Mobile; rv:121.0) Gecko/121.0 Firefox/121.0", "firefox/android/phone/121", "firefox-android"},
        {"Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 Safari/537.36",
         "chrome/android/tablet/119", "chrome-android"},
        {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36 OPR/79.1.4195.76505",
         "opera/android/phone/79", ""},
        {"Mozilla/5.0 (Linux; Android 10; HD1913) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.43 Mobile Safari/537.36 EdgA/120.0.2210.84",
         "edge/android/phone/120", ""},
        // Televisions and sticks.
        {"Mozilla/5.0 (SMART-TV; LINUX; Tizen 6.5) AppleWebKit/537.36 (KHTML, like Gecko) 85.0.4183.93/6.5 TV Safari/537.36",
         "samsung/tizen/tv/6", "samsung-tizen-tv"},
        {"Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/87.0.4280.88 Safari/537.36 WebAppManager",
         "webos/webos/tv/87", "lg-webos-tv"},
        {"Mozilla/5.0 (Linux; Android 9; AFTMM Build/PS7233) AppleWebKit/537.36 (KHTML, like Gecko) Silk/112.3.1 like Chrome/112.0.5615.213 Safari/537.36",
         "silk/fireos/tv/112", "silk-firetv"},
        {"Mozilla/5.0 (Linux; Android 9) AppleWebKit/537.36 (KHTML, like Gecko) Silk/112.3.1 like Chrome/112.0.5615.213 Safari/537.36",
         "silk/fireos/tablet/112", ""},
        {"Mozilla/5.0 (Linux; Android 11; SHIELD Android TV Build/RQ1A.210105.003) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.43 Safari/537.36",
         "chrome/android/tv/120", "chrome-androidtv"},
        {"Mozilla/5.0 (Linux; Android 10; BRAVIA 4K UR2 Build/PTT1.190515.001.S52) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.120 Safari/537.36",
         "chrome/android/tv/91", ""},
        // Desktops.
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91",
         "edge/windows/desktop/120", "edge-windows"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91",
         "edge/macos/desktop/120", "edge-desktop"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 XEdg/5",
         "chrome/windows/desktop/120", "chrome-desktop"},
        {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
         "chrome/chromeos/desktop/120", "chrome-desktop"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
         "safari/macos/desktop/17", "safari-macos"},
        {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:99.0) Gecko/20100101 Firefox/99.0", "firefox/linux/desktop/99", ""},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 OPR/106.0.0.0",
         "opera/windows/desktop/106", ""},
        // Consoles (an Xbox is a Windows desktop Edge by these rules).
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; Xbox; Xbox Series X) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/48.0.2564.82 Safari/537.36 Edge/20.02",
         "edge/windows/desktop/20", ""},
    };
    devtest::Verbs v;
    for (const auto& c : cases) {
        std::string profile;
        // An empty profile in the table means that the reply must carry no profile member at all.
        if (!c.profile.empty()) {
            // The label is taken from the profile list, so the table only holds ids. The assertion
            // ends the test before an unknown id could be dereferenced.
            const devices::BrowserProfile* p = devices::profileById(c.profile);
            ASSERT_NE(p, nullptr) << c.profile;
            profile = ",\"profile\":{\"id\":\"" + p->id + "\",\"label\":\"" + p->label + "\"}";
        }
        // The agent is pasted into the JSON without escaping, so a new case must not contain a
        // double quote or a backslash.
        EXPECT_EQ(v.call("browserProfile", "{\"ua\":\"" + c.ua + "\"}"), ok("{\"fingerprint\":\"" + c.fingerprint + "\"" + profile + "}"))
            << c.ua;
    }
}

TEST(Browser, UnclassifiedAgentsAreHashed) {
    // Several entries are near misses: desktop Safari without Version/ is not classified, and
    // neither is a PlayStation even though it has both Version/ and Safari/.
    const std::string unclassified[] = {
        "curl/8.4.0",
        "(iPhone; CPU iPhone OS 17)",  // no . or _ after the version
        "Mozilla/5.0 (Tizen SMART-TV)",  // a Tizen television without a version
        "Mozilla/5.0 (Web0S; Linux/SmartTV) WebAppManager",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15",
        "Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.0 Safari/605.1.15",
        "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
        "Roku/DVP-12.5 (12.5.0.4174-AE)",
        std::string(600, 'x'),
    };
    for (const auto& ua : unclassified) {
        // The expected hash is taken over the converted units, so for the 600-character agent it
        // covers the first 512 only.
        std::u16string units = devices::toUnits(ua);
        EXPECT_FALSE(devices::classifyUserAgent(units)) << ua;
        EXPECT_EQ(devices::fingerprint(ua), hashed(units)) << ua;
    }
    EXPECT_EQ(devices::toUnits(std::string(600, 'x')).size(), 512u);
    // This expectation starts from a UTF-16 literal, so unlike the loop above it does not depend
    // on toUnits being right.
    EXPECT_EQ(devices::fingerprint("curl/8.4.0"), hashed(u"curl/8.4.0"));
}

// Malformed input yields one U+FFFD for each bad byte, not one for each bad sequence, and decoding
// resumes at the next byte. In C3 28 only C3 is replaced and the parenthesis survives.
TEST(Browser, Utf8ToUnits) {
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"\xC3\x28", u"\uFFFD("},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x84\xAA", u"\u212A"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},            // a surrogate pair
        {"\xC0\x80", u"\uFFFD\uFFFD"},                  // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},        // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},        // cut short
        {"\x80\xFF", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(devices::toUnits(c.bytes), c.units) << c.bytes;
    // A pair that would straddle unit 512 keeps only its high half.
    std::u16string cut = devices::toUnits(std::string(511, 'a') + "\xF0\x9F\x98\x80" + "b");
    // 511 letters, two surrogates and the final 'b' would make 514 units; the cut at 512 drops the
    // low surrogate and the 'b'.
    ASSERT_EQ(cut.size(), 512u);
    // U+1F600 less 0x10000 is 0xF600, whose upper ten bits are 0x3D, hence the high surrogate
    // 0xD83D.
    EXPECT_EQ(cut.back(), u'\xD83D');
}

// A missing agent and an empty one both give "none" instead of the hash of no units, which would
// be ua:811c9dc5. An explicit null is not treated as missing but refused like any other wrong
// type.
TEST(Browser, ProfileParams) {
    devtest::Verbs v;
    EXPECT_EQ(v.call("browserProfile"), ok("{\"fingerprint\":\"none\"}"));
    EXPECT_EQ(v.call("browserProfile", "{\"ua\":\"\"}"), ok("{\"fingerprint\":\"none\"}"));
    EXPECT_EQ(v.call("browserProfile", "{\"ua\":5}"), bad("'ua' must be a string"));
    EXPECT_EQ(v.call("browserProfile", "{\"ua\":null}"), bad("'ua' must be a string"));
}

}  // namespace
