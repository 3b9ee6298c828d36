// PAT, PMT and CAT.
//
// korvane-core parses PAT and PMT with its own ts::parsePat and
// ts::parsePmt, on purpose under other rules: there an entry that runs past
// the section fails the whole PMT, because a consumer builds a PMT of its own
// from it; here the loop ends and what was read is reported. Both classify by
// the shared stream_type table and walk descriptors with ts::walkDescriptors.
#include "descriptors.h"
#include "ids.h"
#include "tables.h"
#include "ts/stream_type.h"

namespace si {

namespace {

SiService& serviceFor(SiState& st, uint16_t sid) {
    SiService& svc = st.services[sid];
    svc.serviceId = sid;
    return svc;
}

void setCodec(SiComponent& c, const char* codec, const char* kind) {
    c.codec = codec;
    c.kind = kind;
}

// Descriptors that only mean something on a PES private data stream (0x06).
void privateStreamDescriptor(SiComponent& c, uint8_t tag, Reader d) {
    switch (tag) {
        case tag::kAc3: setCodec(c, "ac3", "audio"); break;
        case tag::kAac: setCodec(c, "aac", "audio"); break;
        case tag::kEnhancedAc3: setCodec(c, "eac3", "audio"); break;
        case tag::kExtension:
            if (d.peek(0) == tagExtension::kAc4 && d.size() >= 1) setCodec(c, "ac4", "audio");
            break;
        case tag::kSubtitling:
            setCodec(c, "dvbsub", "subtitle");
            if (d.size() >= 3) c.lang = printableAscii(std::string_view(
                                    reinterpret_cast<const char*>(d.here()), 3));
            while (d.remaining() >= 8) {
                SiSubtitle s;
                s.lang = printableAscii(d.chars(3));
                s.type = d.u8();
                s.compositionPage = d.u16();
                s.ancillaryPage = d.u16();
                c.subtitles.push_back(std::move(s));
            }
            break;
        case tag::kTeletext:
        case tag::kVbiTeletext:
            setCodec(c, "teletext", "teletext");
            if (d.size() >= 3) c.lang = printableAscii(std::string_view(
                                    reinterpret_cast<const char*>(d.here()), 3));
            while (d.remaining() >= 5) {
                SiTeletext t;
                t.lang = printableAscii(d.chars(3));
                uint8_t b = d.u8();
                t.type = b >> 3;
                int magazine = b & 7;
                t.page = uint16_t((magazine ? magazine : 8) * 256 + d.u8());
                c.teletext.push_back(std::move(t));
            }
            break;
        default: break;
    }
}

void esDescriptor(SiComponent& c, uint8_t tag, Reader d) {
    switch (tag) {
        case tag::kIso639Language:
            if (d.size() >= 3) {
                c.lang = printableAscii(d.chars(3));
                if (d.size() >= 4 && d.u8() == 3) c.audioDescription = true;
            }
            break;
        case tag::kExtension:
            if (d.size() >= 2 && d.peek(0) == tagExtension::kSupplementaryAudio) {
                uint8_t b = d.peek(1);
                if ((b >> 2 & 0x1F) == 1) {
                    c.audioDescription = true;
                    c.adMix = (b & 0x80) ? "broadcast" : "receiver";
                }
            }
            break;
        case tag::kApplicationSignalling: setCodec(c, "ait", "ait"); break;
        case tag::kDataBroadcastId:
            if (d.size() >= 2 && d.u16() == 0x0106) c.mheg = true;
            break;
        case tag::kDataComponent:
            if (d.size() >= 2) {
                uint16_t id = d.u16();
                if (id == 0x0007 || id == 0x000C || id == 0x000D) c.bml = true;
                if (id == 0x00A3) {
                    setCodec(c, "ait", "ait");
                    c.ginga = true;
                }
            }
            break;
        case tag::kPrivateDataIndicator:
            if (d.size() >= 4 && d.u32() == 0x4F545600) c.opentv = true;  // "OTV" and a zero byte
            break;
        default: break;
    }
}

}  // namespace

void parsePat(SiState& st, const Section& s) {
    bool firstPat = !st.patSeen;
    st.patSeen = true;
    uint16_t tsid = s.header.extension;
    bool tsidChanged = tsid != st.tsid;
    st.tsid = tsid;
    if (tsidChanged) reconcileAtscEvents(st);
    if (s.size >= 16) {
        Reader r = s.body(8);
        while (r.remaining() >= 4) {
            uint16_t program = r.u16();
            uint16_t pid = r.u16() & 0x1FFF;
            if (program == 0) {
                st.nitPid = pid;
                continue;
            }
            st.patPrograms[program] = pid;
            serviceFor(st, program).pmtPid = pid;
        }
    }
    // The channel numbers are keyed by the PAT's tsid: when the NIT and the
    // SDT came first, only now can they be applied, and their repeats of
    // the same version are not read again.
    if (firstPat || tsidChanged) applyLcns(st);
}

void parsePmt(SiState& st, const Section& s) {
    SiService& svc = serviceFor(st, s.header.extension);
    Reader r = s.body(8);
    svc.pcrPid = r.u16() & 0x1FFF;
    r.skip(r.u16() & 0x0FFF);  // program_info descriptors
    svc.components.clear();
    while (r.remaining() >= 5) {
        SiComponent c;
        c.streamType = r.u8();
        c.pid = r.u16() & 0x1FFF;
        size_t esLength = r.u16() & 0x0FFF;
        if (esLength > r.remaining()) break;
        ts::StreamTypeClass k = ts::classifyStreamType(c.streamType);
        setCodec(c, k.codec, k.kind);
        walkDescriptors(st, r.take(esLength), false, [&](uint8_t tag, Reader d) {
            esDescriptor(c, tag, d);
            if (c.streamType == streamType::kPrivateData) privateStreamDescriptor(c, tag, d);
        });
        if (c.codec.empty()) setCodec(c, "unknown", "data");
        svc.components.push_back(std::move(c));
    }
    svc.pmtParsed = true;
}

void parseCat(SiState& st, uint8_t arrived) {
    st.catSeen = true;
    st.caSystems.clear();
    reparseStored(st, st.catStore, arrived, [&](const std::vector<uint8_t>& bytes) {
        Section s{pid::kCat, bytes.data(), bytes.size(), readLongHeader(bytes.data())};
        walkDescriptors(st, s.body(8), false, [&](uint8_t tag, Reader d) {
            if (tag != tag::kCa) return;
            if (d.size() < 4) {
                noteTruncation(st);
                return;
            }
            CaSystem ca;
            ca.caSystemId = d.u16();
            ca.emmPid = d.u16() & 0x1FFF;
            for (const CaSystem& known : st.caSystems) {
                if (known == ca) return;
            }
            st.caSystems.push_back(ca);
        });
    });
}

}  // namespace si
