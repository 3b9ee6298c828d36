// Which channels each audience of the household may see: the desktop (open
// and locked), the owner's other devices, guests, the programme guide and
// each viewer profile. Pure computation over already-checked input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gating {

// The fixed words of a ruling, kept together so that clients can rely on
// one spelling: the family whose numbers 670 to 699 form the adult section,
// and the three reasons a verdict may carry.
inline constexpr std::string_view kAdultSectionFamily = "terrestrial";
inline constexpr std::string_view kAdultSectionReason = "adult section";
inline constexpr std::string_view kProfileAdultReason = "adult content";
inline constexpr std::string_view kNotAllowedReason = "not allowed";

struct Channel {
    std::string key;
    std::string family;
    std::string number;
};

struct Profile {
    std::string id;
    int32_t ageThreshold = 0;
    // Empty means every channel.
    std::vector<std::string> allowedChannels;
};

// One audience's view of one channel.
struct Verdict {
    bool visible = true;
    std::string_view reason;
    int32_t threshold = 0;
    int32_t profileThreshold = -1;
};

bool isAdultSection(const Channel& c);

// Verdicts of the audiences that do not depend on a profile.
enum class Audience { DesktopOpen, Desktop, OwnerDevice, Guest, Guide };
Verdict audienceVerdict(Audience audience, bool adultSection, int32_t threshold);

// A profile's verdict; `allowed` tells whether the profile's list admits the
// channel (always true for an empty list).
Verdict profileVerdict(bool allowed, bool adultSection, int32_t threshold, int32_t profileThreshold);

}  // namespace gating
