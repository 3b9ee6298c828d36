// Browsers recognised by their user agent alone: a classification (family,
// platform, form factor, major version), the fingerprint derived from it,
// and the table of known-good browser profiles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devices {

struct BrowserClass {
    std::string browser;
    std::string platform;
    std::string formFactor;
    double version = 0;
};

struct BrowserProfile {
    std::string id;
    std::string label;
    std::string family;
    std::vector<std::string> platforms;
    std::vector<std::string> forms;
    double minVersion;
    bool hlsOnly;
    double h264Level;
    int32_t hevcMode;  // 0 never, 1 always, 2 when the browser reports it
    bool interlaced;
    int32_t ac3Mode;   // as hevcMode
    int32_t eac3Mode;  // as hevcMode
};

// Only this many UTF-16 units of a user agent are examined.
inline constexpr size_t kUnitLimit = 512;

// The user agent's UTF-8 as UTF-16 code units; invalid bytes become U+FFFD
// one byte at a time.
std::u16string toUnits(std::string_view ua);

std::optional<BrowserClass> classifyUserAgent(const std::u16string& units);

const std::vector<BrowserProfile>& browserProfiles();
const BrowserProfile* findProfile(const BrowserClass& c);
const BrowserProfile* profileById(std::string_view id);

// What browserProfile answers: the fingerprint ("none" for an empty agent,
// browser/platform/form/version when it classifies, else "ua:" and the
// FNV-1a hash of its units) and the profile of a classified agent, if any.
struct BrowserIdentity {
    std::string fingerprint;
    const BrowserProfile* profile = nullptr;
};
BrowserIdentity identifyBrowser(std::string_view ua);
std::string fingerprint(std::string_view ua);

}  // namespace devices
