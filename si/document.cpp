#include "document.h"

#include <algorithm>

#include "json/writer.h"
#include "names.h"
#include "tables.h"

namespace si {

namespace {

using json::Writer;

void member(Writer& w, const char* key, double value) {
    w.key(key);
    w.number(value);
}

void member(Writer& w, const char* key, const std::string& value) {
    w.key(key);
    w.string(value);
}

void memberBool(Writer& w, const char* key, bool value) {
    w.key(key);
    w.boolean(value);
}

std::string lowerHex(const std::vector<uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// ---- services ------------------------------------------------------------------

void writeStream(Writer& w, const SiComponent& c) {
    w.beginObject();
    member(w, "pid", c.pid);
    member(w, "type", c.streamType);
    member(w, "codec", c.codec);
    member(w, "kind", c.kind);
    if (!c.lang.empty()) member(w, "lang", c.lang);
    if (c.audioDescription) {
        memberBool(w, "ad", true);
        if (!c.adMix.empty()) member(w, "adMix", c.adMix);
    }
    if (c.mheg) memberBool(w, "mheg", true);
    if (!c.subtitles.empty()) {
        w.key("subtitles");
        w.beginArray();
        for (const SiSubtitle& s : c.subtitles) {
            w.beginObject();
            member(w, "lang", s.lang);
            member(w, "type", s.type);
            member(w, "page", s.compositionPage);
            member(w, "ancillary", s.ancillaryPage);
            w.endObject();
        }
        w.endArray();
    }
    if (!c.teletext.empty()) {
        w.key("ttx");
        w.beginArray();
        for (const SiTeletext& t : c.teletext) {
            w.beginObject();
            member(w, "lang", t.lang);
            member(w, "type", t.type);
            member(w, "page", t.page);
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
}

void writeApplication(Writer& w, const SiApplication& a) {
    w.beginObject();
    member(w, "orgId", a.organisationId);
    member(w, "appId", a.applicationId);
    member(w, "appType", a.applicationType);
    member(w, "control", a.controlCode);
    member(w, "name", a.name);
    if (!a.transport.empty()) member(w, "transport", a.transport);
    if (!a.url.empty()) member(w, "url", a.url);
    if (a.usage != 0) member(w, "usage", a.usage);
    if (!a.icon.empty()) {
        member(w, "icon", a.icon);
        member(w, "iconFlags", a.iconFlags);
    }
    w.endObject();
}

void writeService(Writer& w, const SiState& st, const SiService& s) {
    w.beginObject();
    member(w, "sid", s.serviceId);
    member(w, "name", s.name);
    member(w, "provider", s.provider);
    member(w, "type", s.serviceType);
    member(w, "typeName", serviceTypeName(s.serviceType));
    member(w, "lcn", s.lcn);
    if (s.major >= 0) {
        member(w, "major", s.major);
        member(w, "minor", s.minor);
    }
    memberBool(w, "scrambled", s.scrambled);
    member(w, "pmtPid", s.pmtPid);
    member(w, "pcrPid", s.pcrPid);
    memberBool(w, "eit", s.eitPresentFollowing || s.eitSchedule);
    w.key("streams");
    w.beginArray();
    for (const SiComponent& c : s.components) writeStream(w, c);
    w.endArray();
    if (auto apps = applicationsOf(st, s)) {
        w.key("apps");
        w.beginArray();
        for (const SiApplication& a : *apps) writeApplication(w, a);
        w.endArray();
    }
    std::set<std::string> kinds = interactiveKinds(st, s);
    if (!kinds.empty()) {
        w.key("interactive");
        w.beginArray();
        for (const std::string& k : kinds) w.string(k);
        w.endArray();
    }
    w.endObject();
}

// ---- transports ----------------------------------------------------------------

void writeTransport(Writer& w, const SiTransport& t) {
    w.beginObject();
    member(w, "tsid", t.tsid);
    member(w, "onid", t.onid);
    member(w, "system", t.system);
    member(w, "freqKHz", t.freqKHz);
    if (t.bandwidthMHz != 0) member(w, "bandwidthMHz", t.bandwidthMHz);
    if (t.symbolRateKsps > 0) {
        w.key("symbolRateKsps");
        w.fixed(1, t.symbolRateKsps);
    }
    if (t.polarization) member(w, "polarization", std::string(1, t.polarization));
    if (!t.modulation.empty()) member(w, "modulation", t.modulation);
    if (!t.fec.empty()) member(w, "fec", t.fec);
    if (t.rolloff > 0) member(w, "rolloff", t.rolloff);
    if (!t.orbital.empty()) member(w, "orbital", t.orbital);
    if (t.plpId >= 0) member(w, "plpId", t.plpId);
    if (t.t2SystemId >= 0) member(w, "t2SystemId", t.t2SystemId);
    if (t.isi >= 0) member(w, "isi", t.isi);
    if (t.s2x) memberBool(w, "s2x", true);
    if (t.c2) {
        w.key("c2");
        w.beginObject();
        member(w, "plpId", t.c2->plpId);
        member(w, "dataSliceId", t.c2->dataSliceId);
        member(w, "tuningFreqKHz", t.c2->tuningFreqKHz);
        member(w, "tuningFreqType", t.c2->tuningFreqType);
        if (t.c2->bandwidthMHz != 0) member(w, "bandwidthMHz", t.c2->bandwidthMHz);
        w.endObject();
    }
    std::vector<uint32_t> alt;
    for (uint32_t f : t.frequencies) {
        if (f != 0 && f != t.freqKHz && std::find(alt.begin(), alt.end(), f) == alt.end()) alt.push_back(f);
    }
    if (!alt.empty()) {
        w.key("altFreqKHz");
        w.beginArray();
        for (uint32_t f : alt) w.number(f);
        w.endArray();
    }
    if (!t.cells.empty()) {
        w.key("cells");
        w.beginArray();
        for (const SiCell& c : t.cells) {
            w.beginObject();
            member(w, "cellId", c.cellId);
            if (c.hasPosition) {
                member(w, "lat", c.lat);
                member(w, "lon", c.lon);
            }
            w.endObject();
        }
        w.endArray();
    }
    if (!t.services.empty()) {
        w.key("services");
        w.beginArray();
        for (const SiTransportService& s : t.services) {
            w.beginObject();
            member(w, "sid", s.serviceId);
            member(w, "type", s.serviceType);
            w.endObject();
        }
        w.endArray();
    }
    if (!t.targetRegions.empty()) {
        w.key("targetRegions");
        w.beginArray();
        for (const std::string& r : t.targetRegions) w.string(r);
        w.endArray();
    }
    w.endObject();
}

template <class Map>
void writeTransportMap(Writer& w, const Map& transports) {
    w.beginArray();
    for (const auto& [key, t] : transports) writeTransport(w, t);
    w.endArray();
}

void writeBouquet(Writer& w, const SiBouquet& b) {
    w.beginObject();
    member(w, "bouquetId", b.bouquetId);
    member(w, "name", b.name);
    memberBool(w, "complete", b.complete);
    w.key("transports");
    w.beginArray();
    for (const SiTransport& t : b.transports) {
        w.beginObject();
        member(w, "onid", t.onid);
        member(w, "tsid", t.tsid);
        if (!t.services.empty()) {
            w.key("services");
            w.beginArray();
            for (const SiTransportService& s : t.services) {
                w.beginObject();
                member(w, "sid", s.serviceId);
                member(w, "type", s.serviceType);
                w.endObject();
            }
            w.endArray();
        }
        w.endObject();
    }
    w.endArray();
    w.key("lcns");
    w.beginArray();
    for (const SiLcn& l : b.lcns) {
        w.beginObject();
        member(w, "onid", l.onid);
        member(w, "tsid", l.tsid);
        member(w, "sid", l.serviceId);
        member(w, "lcn", l.lcn);
        if (l.region >= 0) member(w, "region", l.region);
        if (l.visible >= 0) memberBool(w, "visible", l.visible == 1);
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

// ---- the rest of the multiplex -------------------------------------------------

void writeLinkages(Writer& w, const SiState& st) {
    LinkageSet all = st.nitLinkages;
    all.insert(st.sdtLinkages.begin(), st.sdtLinkages.end());
    for (const auto& [id, net] : st.otherNetworks) all.insert(net.linkages.begin(), net.linkages.end());
    for (const auto& [id, bq] : st.bouquets) all.insert(bq.linkages.begin(), bq.linkages.end());
    if (all.empty()) return;
    w.key("linkages");
    w.beginArray();
    for (const SiLinkage& l : all) {
        w.beginObject();
        member(w, "from", l.from);
        member(w, "type", l.linkageType);
        member(w, "onid", l.onid);
        member(w, "tsid", l.tsid);
        member(w, "sid", l.serviceId);
        w.endObject();
    }
    w.endArray();
}

void writeOtherServices(Writer& w, const SiState& st) {
    if (st.otherServices.empty()) return;
    w.key("otherServices");
    w.beginArray();
    for (const auto& [key, services] : st.otherServices) {
        w.beginObject();
        member(w, "onid", key.first);
        member(w, "tsid", key.second);
        w.key("services");
        w.beginArray();
        for (const auto& [sid, s] : services) {
            w.beginObject();
            member(w, "sid", s.serviceId);
            member(w, "name", s.name);
            member(w, "provider", s.provider);
            member(w, "type", s.serviceType);
            member(w, "typeName", serviceTypeName(s.serviceType));
            memberBool(w, "scrambled", s.scrambled);
            memberBool(w, "eit", s.eitPresentFollowing || s.eitSchedule);
            w.endObject();
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
}

void writeTime(Writer& w, const SiState& st) {
    if (st.utcTime == 0) return;
    w.key("time");
    w.beginObject();
    member(w, "utc", double(st.utcTime));
    memberBool(w, "tot", st.totSeen);
    w.key("offsets");
    w.beginArray();
    for (const SiTimeOffset& o : st.timeOffsets) {
        w.beginObject();
        member(w, "country", o.country);
        member(w, "region", o.regionId);
        member(w, "minutes", o.offsetMinutes);
        member(w, "change", double(o.changeTime));
        member(w, "nextMinutes", o.nextOffsetMinutes);
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

void writeEvent(Writer& w, const SiEvent& e) {
    w.beginObject();
    member(w, "onid", e.onid);
    member(w, "tsid", e.tsid);
    member(w, "sid", e.serviceId);
    if (e.other) memberBool(w, "other", true);
    member(w, "eventId", e.eventId);
    member(w, "start", double(e.start));
    member(w, "duration", e.duration);
    member(w, "lang", e.lang);
    member(w, "title", e.title);
    member(w, "text", e.text);
    if (!e.extText.empty()) member(w, "extText", e.extText);
    if (!e.genres.empty()) {
        w.key("genres");
        w.beginArray();
        for (uint8_t g : e.genres) w.number(g);
        w.endArray();
    }
    if (!e.seriesCrid.empty()) member(w, "seriesCrid", e.seriesCrid);
    if (!e.episodeCrid.empty()) member(w, "episodeCrid", e.episodeCrid);
    if (e.rating != 0) member(w, "rating", e.rating);
    if (e.compressed) memberBool(w, "compressed", true);
    if (e.pf >= 0) {
        member(w, "pf", e.pf);
        member(w, "descriptors", lowerHex(e.rawDescriptors));
    }
    w.endObject();
}

void writeMux(Writer& w, const SiState& st, bool events) {
    w.beginObject();
    member(w, "tsid", st.tsid);
    member(w, "onid", st.onid);
    member(w, "networkId", st.networkId);
    member(w, "networkName", st.networkName);
    memberBool(w, "atsc", st.atsc);
    w.key("services");
    w.beginArray();
    for (const auto& [sid, s] : st.services) writeService(w, st, s);
    w.endArray();
    w.key("transports");
    writeTransportMap(w, st.transports);
    if (!st.otherNetworks.empty()) {
        w.key("otherNetworks");
        w.beginArray();
        for (const auto& [id, net] : st.otherNetworks) {
            w.beginObject();
            member(w, "networkId", net.networkId);
            member(w, "networkName", net.name);
            memberBool(w, "complete", net.complete);
            w.key("transports");
            writeTransportMap(w, net.transports);
            w.endObject();
        }
        w.endArray();
    }
    if (!st.bouquets.empty()) {
        w.key("bouquets");
        w.beginArray();
        for (const auto& [id, b] : st.bouquets) writeBouquet(w, b);
        w.endArray();
    }
    if (st.catSeen) {
        w.key("ca");
        w.beginArray();
        for (const CaSystem& ca : st.caSystems) {
            w.beginObject();
            member(w, "caSystemId", ca.caSystemId);
            member(w, "emmPid", ca.emmPid);
            if (const char* name = caSystemName(ca.caSystemId)) member(w, "name", name);
            w.endObject();
        }
        w.endArray();
    }
    writeLinkages(w, st);
    writeOtherServices(w, st);
    writeTime(w, st);
    if (st.atscSkippedStrings != 0) member(w, "atscSkippedStrings", st.atscSkippedStrings);
    if (events) {
        w.key("events");
        w.beginArray();
        for (const auto& [key, e] : st.events) writeEvent(w, e);
        w.endArray();
    }
    w.endObject();
}

}  // namespace

std::string buildDocument(const Scanner& scanner, const DocumentOptions& options) {
    const SiState& st = scanner.state();
    const SectionDemux& demux = scanner.demux();
    Writer w;
    w.beginObject();
    member(w, "packets", double(scanner.packetCount()));
    member(w, "crcErrors", double(demux.crcErrors()));
    memberBool(w, "complete", scanner.isComplete(options.nitRequested));
    w.key("mux");
    writeMux(w, st, options.events);
    w.key("lcns");
    w.beginArray();
    for (const auto& [key, entries] : st.nitLcns) {
        for (const auto& [sid, entry] : entries) {
            w.beginObject();
            member(w, "onid", key.first);
            member(w, "tsid", key.second);
            member(w, "sid", sid);
            member(w, "lcn", entry.lcn);
            memberBool(w, "visible", entry.visible);
            w.endObject();
        }
    }
    w.endArray();
    uint64_t crc = st.crcErrors + demux.crcErrors();
    uint64_t length = st.lengthErrors + demux.lengthErrors();
    if (crc || length || st.truncatedDescriptors) {
        w.key("sectionErrors");
        w.beginObject();
        member(w, "crc", double(crc));
        member(w, "length", double(length));
        member(w, "truncatedDescriptors", double(st.truncatedDescriptors));
        w.endObject();
    }
    w.endObject();
    return w.take();
}

}  // namespace si
