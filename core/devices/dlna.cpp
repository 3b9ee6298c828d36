/*
 * Chooses a DLNA profile name for a media item from its container, codecs and height, and builds
 * the server's protocolInfo list. Codec names are first reduced to one spelling, so the profile
 * tests compare against a single name per codec; the list advertises the same SD profile constant
 * that the MPEG-2 test returns.
 */
#include "devices/dlna.h"

#include <utility>

#include "devices/text_forms.h"

namespace devices {

namespace {

const char* const kProfileSdEu = "MPEG_TS_SD_EU_ISO";

// The result may view the argument's own bytes, when no alias matches, so the caller must copy it
// while those bytes live.
std::string_view canonical(std::string_view name) {
    static const std::pair<std::string_view, std::string_view> aliases[] = {
        {"mpeg2", "mpeg2"}, {"mpeg2video", "mpeg2"}, {"h264", "h264"}, {"avc", "h264"},
        {"hevc", "hevc"},   {"h265", "hevc"},        {"mpeg", "mp2"},   {"mp2", "mp2"},
        {"mpeg1l2", "mp2"}, {"aac", "aac"},          {"heaac", "heaac"}, {"aaclatm", "heaac"},
        {"ac3", "ac3"},     {"eac3", "eac3"},
    };
    for (const auto& [from, to] : aliases)
        if (name == from) return to;
    return name;
}

}  // namespace

std::optional<std::string> normaliseCodec(const json::Value& value) {
    if (!value.isString() || value.string.empty()) return std::nullopt;
    const std::string& s = value.string;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {  // KELVIN SIGN
            out += 'k';
            // With the loop's own increment this passes all three bytes of the character.
            i += 2;
        } else if (s.compare(i, 2, "\xC4\xB0") == 0) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
            out += 'i';
            i += 1;
        }
    }
    // A value such as "--" ends as an empty string, not as nothing, which is why dlnaProfile also
    // tests for empty.
    return std::string(canonical(out));
}

std::optional<std::string> dlnaProfile(const json::Value& item) {
    std::optional<std::string> video = normaliseCodec(item.get("videoCodec"));
    const json::Value& container = item.get("container");
    if (!truthy(container) || !video || video->empty()) return std::nullopt;
    std::optional<std::string> audio = normaliseCodec(item.get("audioCodec"));
    if (!container.isString() || container.string != "ts") return std::nullopt;
    // The number is read even when the item has no height, so both tests below depend on this
    // flag.
    const bool hasHeight = item.has("height");
    const double height = item.get("height").number;
    if (hasHeight && *video == "mpeg2" && (height == 576 || height == 288)) return kProfileSdEu;
    // The two profile fields are compared as they stand: "Main" or "LC" gives no name, while the
    // codec "AVC" still counts as h264.
    if (*video == "h264" && item.get("h264Profile").isString() && item.get("h264Profile").string == "main" && audio &&
        *audio == "aac" && item.get("aacProfile").isString() && item.get("aacProfile").string == "lc" && hasHeight) {
        // A height of 576 gives the SD name, 720 the HD one, and 1153 none.
        if (height <= 576) return std::string("AVC_TS_MP_SD_AAC_MULT5_ISO");
        if (height <= 1152) return std::string("AVC_TS_MP_HD_AAC_MULT5_ISO");
    }
    return std::nullopt;
}

std::string dlnaSourceInfo() {
    static const char* const mimeTypes[] = {"video/mp4",  "video/x-matroska", "video/mp2t", "video/mpeg", "audio/mpeg",
                                            "audio/mp4",  "audio/flac",       "image/jpeg", "image/png"};
    // MPEG-TS is listed twice: here with its profile, and below with a wildcard like the other
    // types.
    std::string s = std::string("http-get:*:video/mp2t:DLNA.ORG_PN=") + kProfileSdEu;
    for (const char* m : mimeTypes) {
        s += ",http-get:*:";
        s += m;
        s += ":*";
    }
    return s;
}

}  // namespace devices
