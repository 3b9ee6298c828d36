/*
 * Turns one PMT section into programme fields and a list of classified streams. The parser copies
 * each stream's descriptors first, because the classifier then reads them from the stream itself
 * to settle codec, kind, language and audio role. The CRC is cut off but not checked here. Callers
 * must test ok, since a refused section can still come back with some fields filled in.
 */
#include "ts/pmt.h"

#include "ts/byte_reader.h"
#include "ts/ids.h"
#include "ts/psi.h"
#include "ts/section.h"
#include "ts/stream_type.h"

namespace ts {
namespace {

struct Descriptor {
    uint8_t tag;
    std::span<const uint8_t> body;
};

// Calls f for each whole descriptor of a loop; one that overruns ends it
// (the classification keeps what it read before).
template <typename F>
void forEachDescriptor(std::span<const uint8_t> loop, F f) {
    walkDescriptors(ByteReader(loop), [&](uint8_t tag, ByteReader body) {
        f(Descriptor{tag, std::span<const uint8_t>(body.here(), body.size())});
    });
}

bool isAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Three letters lowercased, or empty when any of them is not a letter.
std::string language(std::span<const uint8_t> code) {
    std::string lang;
    // Needs at least three bytes, so every caller checks the body size first.
    for (uint8_t c : code.first(3)) {
        if (!isAsciiLetter(c)) return {};
        // Setting bit 0x20 lowercases an ASCII letter: 'D' (0x44) becomes 'd' (0x64).
        lang.push_back(char(c | 0x20));
    }
    return lang;
}

// The stream type gives a first answer that descriptors may override, the later one winning. Audio
// streams get a second pass, because their kind is known only after the first.
void classify(PmtStream& s) {
    StreamTypeClass base = classifyStreamType(s.streamType);
    s.codec = base.codec;
    s.kind = base.kind;
    const bool privateData = s.streamType == streamType::kPrivateData;
    forEachDescriptor(s.descriptors, [&](const Descriptor& d) {
        switch (d.tag) {
        case tag::kIso639Language:
            if (d.body.size() > 2) s.language = language(d.body);
            return;
        case tag::kApplicationSignalling:
            s.codec = "ait";
            s.kind = "ait";
            return;
        default: break;
        }
        // The tags below name a codec only for private data; other stream types keep the codec of
        // their type.
        if (!privateData) return;
        switch (d.tag) {
        case tag::kAc3: s.codec = "ac3", s.kind = "audio"; break;
        case tag::kEnhancedAc3: s.codec = "eac3", s.kind = "audio"; break;
        case tag::kAac: s.codec = "aac", s.kind = "audio"; break;
        case tag::kExtension:
            if (!d.body.empty() && d.body[0] == tagExtension::kAc4) s.codec = "ac4", s.kind = "audio";
            break;
        case tag::kSubtitling:
            s.codec = "dvbsub";
            s.kind = "subtitle";
            if (d.body.size() >= 3) s.language = language(d.body);
            break;
        case tag::kVbiTeletext:
        case tag::kTeletext:
            s.codec = "teletext";
            s.kind = "teletext";
            if (d.body.size() > 2) s.language = language(d.body);
            break;
        default: break;
        }
    });
    if (s.codec.empty()) s.codec = "unknown";
    if (s.kind != "audio") return;

    int32_t role = kRoleMain;
    // -1 means no supplementary audio descriptor was seen; the 5-bit field cannot produce it.
    int32_t editorialClass = -1;
    std::string secondLanguage;  // the last one this pass finds
    forEachDescriptor(s.descriptors, [&](const Descriptor& d) {
        if (d.tag == tag::kIso639Language && d.body.size() > 3) {
            if (std::string lang = language(d.body); !lang.empty()) secondLanguage = lang;
            switch (d.body[3]) {  // audio_type
            case 0: role = kRoleMain; break;
            case 1: role = kRoleCleanEffects; break;
            case 2: role = kRoleHearingImpaired; break;
            case 3: role = kRoleAudioDescription; break;
            default: role = kRoleOther; break;
            }
        } else if (d.tag == tag::kExtension && d.body.size() > 1 && d.body[0] == tagExtension::kSupplementaryAudio) {
            uint8_t flags = d.body[1];
            s.mixType = (flags & 0x80) ? kMixComplete : kMixSupplementary;
            // Flags 0x85 give a complete mix, class 0x21 & 0x1F = 1 (audio description) and, by
            // bit 0, a language in the three bytes that follow.
            editorialClass = (flags >> 2) & 0x1F;
            if ((flags & 0x01) && d.body.size() > 4) {
                if (std::string lang = language(d.body.subspan(2)); !lang.empty()) secondLanguage = lang;
            }
        }
    });
    // Applied after the loop so that the class overrides audio_type whatever the descriptor order.
    // Class 0 keeps an audio description role but resets any other to main.
    switch (editorialClass) {
    case -1: break;
    case 0: role = role == kRoleAudioDescription ? kRoleAudioDescription : kRoleMain; break;
    case 1: role = kRoleAudioDescription; break;
    case 2: role = kRoleHearingImpaired; break;
    case 3: role = kRoleSpokenSubtitles; break;
    default: role = kRoleOther; break;
    }
    s.audioRole = role;
    if (s.language.empty()) s.language = secondLanguage;
}

}  // namespace

PmtInfo parsePmt(std::span<const uint8_t> section) {
    PmtInfo pmt;
    // The smallest section is 16 bytes: 8 of header, 4 for the PCR PID and programme info length,
    // 4 of CRC.
    if (section.size() <= 15) return pmt;
    // Without the CRC the stream loop below can simply run until nothing remains.
    ByteReader r(section.first(section.size() - 4));
    LongHeader h = readLongHeader(r);
    pmt.programNumber = h.extension;
    if (h.tableId != table::kPmt || !h.current) return pmt;
    pmt.version = h.version;
    pmt.pcrPid = r.u16() & 0x1FFF;
    size_t programInfoLength = r.u16() & 0x0FFF;
    std::span<const uint8_t> programInfo = r.bytes(programInfoLength);
    if (!r.ok()) return pmt;
    pmt.programInfo.assign(programInfo.begin(), programInfo.end());
    while (r.remaining() > 0) {
        PmtStream s;
        s.streamType = r.u8();
        s.pid = r.u16() & 0x1FFF;
        size_t esInfoLength = r.u16() & 0x0FFF;
        std::span<const uint8_t> descriptors = r.bytes(esInfoLength);
        // A stream entry that overruns the section discards everything, including the streams
        // already read, so no partial list gets out.
        if (!r.ok()) return PmtInfo{};
        s.descriptors.assign(descriptors.begin(), descriptors.end());
        classify(s);
        pmt.streams.push_back(std::move(s));
    }
    pmt.ok = true;
    return pmt;
}

}  // namespace ts
