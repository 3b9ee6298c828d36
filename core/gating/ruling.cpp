#include "gating/ruling.h"

namespace gating {

bool isAdultSection(const Channel& c) {
    if (c.family != kAdultSectionFamily || c.number.empty()) return false;
    // Accumulation stops growing once past any number of the section, so a
    // long run of digits cannot overflow and still reads as too large.
    int64_t value = 0;
    for (char ch : c.number) {
        if (ch < '0' || ch > '9') return false;
        if (value < 1000000000) value = value * 10 + (ch - '0');
    }
    return value >= 670 && value <= 699;
}

Verdict audienceVerdict(Audience audience, bool adultSection, int32_t threshold) {
    switch (audience) {
        case Audience::DesktopOpen:
        case Audience::OwnerDevice:
            return {};
        case Audience::Desktop:
        case Audience::Guide:
            if (adultSection) return {true, kAdultSectionReason, 0, -1};
            return {true, "", threshold, -1};
        case Audience::Guest:
            if (adultSection) return {false, kAdultSectionReason, 0, -1};
            return {true, "", threshold, -1};
    }
    return {};
}

Verdict profileVerdict(bool allowed, bool adultSection, int32_t threshold, int32_t profileThreshold) {
    if (!allowed) return {false, kNotAllowedReason, 0, -1};
    if (adultSection) return {false, kProfileAdultReason, 0, -1};
    return {true, "", threshold, profileThreshold};
}

}  // namespace gating
