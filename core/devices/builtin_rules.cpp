// The built-in client families, tried in this order when nothing registered
// matches: client software first (it decides what plays, whatever it runs
// on), then televisions and players by make, then the generic families
// that the specific ones would otherwise fall into. `like` names an entry
// above it. Every `caps` has the shape described in docs/CLIENT-RULES.md.
#include "devices/rules.h"

namespace devices {

const std::vector<std::string>& builtinRuleTexts() {
    static const std::vector<std::string> texts = {
        // 0: Korvane's own apps report themselves in korvaneClient.
        R"json({"id":"korvane-app","korvaneClient":"^Korvane\\b",
            "caps":{"form":"app","containers":["ts","hls","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":2160,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","heaac","ac3","eac3"],"maxChannels":8}})json",
        // 1: Kodi/20.2 (Linux; Android 11; SHIELD Android TV Build/RQ1A) Android/11.0.0 ...
        R"json({"id":"kodi","ua":"\\b(?:Kodi|XBMC)/\\d",
            "caps":{"form":"app","containers":["ts","hls","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":2160,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","heaac","ac3","eac3"],"maxChannels":8}})json",
        // 2: VLC/3.0.20 LibVLC/3.0.20: plays what Kodi plays.
        R"json({"id":"vlc","ua":"\\b(?:VLC|LibVLC)/\\d","like":"kodi"})json",
        // 3: Samsung televisions: Tizen browsers and the DLNA client
        // (SEC_HHP_[TV] Samsung Q60 Series (55)/1.0 UPnP/1.0).
        R"json({"id":"samsung-tv","ua":"\\bTizen\\b.*\\b(?:SMART-TV|TV)\\b|\\bSMART-TV\\b.*\\bTizen\\b|^SEC_HHP_\\[TV\\]",
            "friendlyName":"^\\[TV\\] Samsung",
            "caps":{"form":"tv","containers":["ts","hls","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":2160,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","heaac","ac3","eac3"],"maxChannels":6}})json",
        // 4: LG webOS and NetCast televisions ([LG] webOS TV OLED55C1).
        R"json({"id":"lg-tv","ua":"\\bWeb0S\\b|\\bwebOS\\b.*\\bTV\\b|\\bNetCast\\b","friendlyName":"^\\[LG\\]",
            "caps":{"form":"tv","containers":["ts","hls","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":2160,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","heaac","ac3","eac3"],"maxChannels":6}})json",
        // 5: Sony Bravia, which also names itself in its DLNA headers:
        // X-AV-Client-Info: av=5.0; cn="Sony Corporation"; mn="BRAVIA KD-55XH9005"; mv="1.7";
        // X-AV-Physical-Unit-Info: pa="BRAVIA KD-55XH9005";
        R"json({"id":"sony-bravia","ua":"\\bBRAVIA\\b","avClientInfo":"cn=\"Sony Corporation\";\\s*mn=\"BRAVIA\\b",
            "physicalUnit":"pa=\"BRAVIA\\b","friendlyName":"\\bBRAVIA\\b|^KD-\\d{2}",
            "caps":{"form":"tv","containers":["ts","hls","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":2160,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","heaac","ac3","eac3"],"maxChannels":6}})json",
        // 6: Panasonic Viera (Panasonic MIL DLNA CP UPnP/1.0 DLNADOC/1.50).
        R"json({"id":"panasonic-viera","ua":"\\bViera\\b|^Panasonic MIL DLNA","friendlyName":"\\bVIERA\\b",
            "caps":{"form":"tv","containers":["ts","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":1080,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","ac3","eac3"],"maxChannels":6}})json",
        // 7: NVIDIA Shield, before the Android TV family that its agent
        // (SHIELD Android TV) would otherwise fall into.
        R"json({"id":"nvidia-shield","ua":"\\bSHIELD Android TV\\b|\\bNVIDIA SHIELD\\b",
            "caps":{"form":"player","containers":["ts","hls","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":2160,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","heaac","ac3","eac3"],"maxChannels":8}})json",
        // 8: Android TV and Google TV devices, Chromecast with Google TV.
        R"json({"id":"android-tv","ua":"\\bAndroid TV\\b|\\bGoogleTV\\b|\\bDeviceType/AndroidTV\\b|\\bCrKey/\\d",
            "caps":{"form":"player","containers":["hls","mp4","mkv","ts"],
                    "video":{"h264":{"maxHeight":2160},"hevc":{"maxHeight":2160}},
                    "audio":["aac","heaac","ac3","eac3"],"maxChannels":6}})json",
        // 9: Fire TV sticks (AFTMM, AFTKA, ...) run Fire OS, an Android TV.
        R"json({"id":"fire-tv","ua":"\\bAFT[A-Z0-9]{1,8}\\b","like":"android-tv"})json",
        // 10: Roku players and Roku TVs (Roku/DVP-12.5 (12.5.0.4174-AE)).
        R"json({"id":"roku","ua":"^Roku/DVP-|\\bRoku\\b","friendlyName":"\\bRoku\\b",
            "caps":{"form":"player","containers":["hls","mp4","mkv"],
                    "video":{"h264":{"maxHeight":2160},"hevc":{"maxHeight":2160}},
                    "audio":["aac","heaac","ac3","eac3"],"maxChannels":6}})json",
        // 11: Apple TV (AppleCoreMedia/1.0.0.20K71 (Apple TV; U; CPU OS 16_1 like Mac OS X; en_us)).
        R"json({"id":"apple-tv","ua":"\\(Apple TV;|\\bAppleTV\\d|\\btvOS\\b",
            "caps":{"form":"player","containers":["hls","mp4"],
                    "video":{"h264":{"maxHeight":2160},"hevc":{"maxHeight":2160}},
                    "audio":["aac","heaac","ac3","eac3"],"maxChannels":6}})json",
        // 12: PlayStation 4 and 5 (Mozilla/5.0 (PlayStation; PlayStation 5/2.26) ...),
        // and the PS3 media player (PLAYSTATION 3).
        R"json({"id":"playstation","ua":"\\bPlayStation[ ;/]|\\bPLAYSTATION ?[345]\\b","friendlyName":"^PS[345]\\b",
            "caps":{"form":"console","containers":["ts","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":1080,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","ac3"],"maxChannels":6}})json",
        // 13: Xbox One and Series consoles (...; Xbox; Xbox Series X) ...).
        R"json({"id":"xbox","ua":"\\bXbox\\b","friendlyName":"^Xbox\\b",
            "caps":{"form":"console","containers":["ts","hls","mp4","mkv"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":2160,"interlaced":true},
                             "hevc":{"maxHeight":2160}},
                    "audio":["mp2","aac","heaac","ac3","eac3"],"maxChannels":8}})json",
        // 14: Any other DLNA renderer: standard definition MPEG-2 and H.264
        // in transport streams is what the DLNA profiles promise.
        R"json({"id":"dlna-renderer","ua":"\\bDLNADOC/1\\.[05]0\\b|\\bUPnP/1\\.[01]\\b",
            "caps":{"form":"renderer","containers":["ts"],
                    "video":{"mpeg2":{"maxHeight":1080,"interlaced":true},"h264":{"maxHeight":1080,"interlaced":true}},
                    "audio":["mp2","aac","ac3"],"maxChannels":2}})json",
    };
    return texts;
}

}  // namespace devices
