/*
 * Turns the scanner's state into one JSON object and hands it to a sink in pieces. writeDocument
 * builds everything except the events in a single Writer; writeMux leaves an empty events array
 * there and reports its offset, and the text is later cut inside that array so the events can go
 * between the halves. The writers for services, transports, bouquets and the rest nest on that
 * same Writer, so each must close whatever it opens. Many members are left out when they hold
 * their empty or sentinel value. buildDocument takes the same path with a sink that appends to a
 * string.
 */
#include "document.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "json/writer.h"
#include "names.h"
#include "tables.h"

namespace si {

namespace {

using json::Writer;

// Integers of all widths arrive here by conversion to double, which is exact up to 2^53. The
// 64-bit callers spell out the cast.
void member(Writer& w, const char* key, double value) {
    w.key(key);
    w.number(value);
}

void member(Writer& w, const char* key, const std::string& value) {
    w.key(key);
    w.string(value);
}

// The separate name matters: were this an overload of member, a string literal would convert to
// bool in preference to std::string.
void memberBool(Writer& w, const char* key, bool value) {
    w.key(key);
    w.boolean(value);
}

// Two digits a byte, high half first: 0x4D becomes "4d".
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

// `key`: an array of the values `fn` writes for each item, in order.
template <class Items, class Fn>
void array(Writer& w, const char* key, const Items& items, Fn&& fn) {
    // An empty collection still writes the key with an empty array. Callers that want the key
    // absent test for emptiness first.
    w.key(key);
    w.beginArray();
    for (const auto& item : items) fn(item);
    w.endArray();
}

// `key`: an array of one object per item; `fn` writes its members.
template <class Items, class Fn>
void objects(Writer& w, const char* key, const Items& items, Fn&& fn) {
    // The braces are written here, so fn must write members only and must not open the item's
    // object itself.
    array(w, key, items, [&](const auto& item) {
        w.beginObject();
        fn(item);
        w.endObject();
    });
}

// ---- services ------------------------------------------------------------------

void writeStream(Writer& w, const SiComponent& c) {
    w.beginObject();
    member(w, "pid", c.pid);
    member(w, "type", c.streamType);
    member(w, "codec", c.codec);
    member(w, "kind", c.kind);
    if (!c.lang.empty()) member(w, "lang", c.lang);
    // The mix detail depends on the flag: adMix is not printed for a component that is not marked
    // as audio description, even if it is set.
    if (c.audioDescription) {
        memberBool(w, "ad", true);
        if (!c.adMix.empty()) member(w, "adMix", c.adMix);
    }
    if (c.mheg) memberBool(w, "mheg", true);
    if (!c.subtitles.empty()) {
        objects(w, "subtitles", c.subtitles, [&](const SiSubtitle& s) {
            member(w, "lang", s.lang);
            member(w, "type", s.type);
            member(w, "page", s.compositionPage);
            member(w, "ancillary", s.ancillaryPage);
        });
    }
    if (!c.teletext.empty()) {
        objects(w, "ttx", c.teletext, [&](const SiTeletext& t) {
            member(w, "lang", t.lang);
            member(w, "type", t.type);
            member(w, "page", t.page);
        });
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
    // The flags describe the icon, so they are printed only along with it, and then even when they
    // are zero.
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
    // A negative major means there is no channel number of this kind; zero is still printed. minor
    // has no test of its own and follows major.
    if (s.major >= 0) {
        member(w, "major", s.major);
        member(w, "minor", s.minor);
    }
    memberBool(w, "scrambled", s.scrambled);
    member(w, "pmtPid", s.pmtPid);
    member(w, "pcrPid", s.pcrPid);
    // One flag answers for both kinds of event table: either present/following or schedule is
    // enough to make it true.
    memberBool(w, "eit", s.eitPresentFollowing || s.eitSchedule);
    array(w, "streams", s.components, [&](const SiComponent& c) { writeStream(w, c); });
    // No result from applicationsOf leaves the key out, whereas a result holding an empty list
    // would print an empty array.
    if (auto apps = applicationsOf(st, s)) {
        array(w, "apps", *apps, [&](const SiApplication& a) { writeApplication(w, a); });
    }
    // The std::set gives each kind once and in sorted order, so the output does not depend on the
    // order in which the kinds were found.
    std::set<std::string> kinds = interactiveKinds(st, s);
    if (!kinds.empty()) array(w, "interactive", kinds, [&](const std::string& k) { w.string(k); });
    w.endObject();
}

// ---- transports ----------------------------------------------------------------

void writeTransportServices(Writer& w, const std::vector<SiTransportService>& services) {
    objects(w, "services", services, [&](const SiTransportService& s) {
        member(w, "sid", s.serviceId);
        member(w, "type", s.serviceType);
    });
}

// Which value means "absent" differs by field. Quantities such as bandwidth, symbol rate and
// roll-off use zero, but plpId, t2SystemId and isi use a negative number, because zero is a valid
// id and must be printed. A new field needs the test that fits its range.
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
    // polarization is a single character, and passing it straight to member would pick the double
    // overload and print its code, 72 for 'H'. The one-character string avoids that.
    if (t.polarization) member(w, "polarization", std::string(1, t.polarization));
    if (!t.modulation.empty()) member(w, "modulation", t.modulation);
    if (!t.fec.empty()) member(w, "fec", t.fec);
    if (t.rolloff > 0) member(w, "rolloff", t.rolloff);
    if (!t.orbital.empty()) member(w, "orbital", t.orbital);
    if (t.plpId >= 0) member(w, "plpId", t.plpId);
    if (t.t2SystemId >= 0) member(w, "t2SystemId", t.t2SystemId);
    if (t.isi >= 0) member(w, "isi", t.isi);
    if (t.s2x) memberBool(w, "s2x", true);
    // The C2 values get an object of their own because plpId and bandwidthMHz also exist as keys
    // of the transport itself.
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
    // Alternatives keep the order in which they were broadcast, without zeros, repeats or the main
    // frequency. With freqKHz 474000 and frequencies 474000, 0, 490000, 490000, 482000, the result
    // is 490000, 482000; if nothing is left, the key is omitted.
    std::vector<uint32_t> alt;
    for (uint32_t f : t.frequencies) {
        if (f != 0 && f != t.freqKHz && std::find(alt.begin(), alt.end(), f) == alt.end()) alt.push_back(f);
    }
    if (!alt.empty()) array(w, "altFreqKHz", alt, [&](uint32_t f) { w.number(f); });
    if (!t.cells.empty()) {
        objects(w, "cells", t.cells, [&](const SiCell& c) {
            member(w, "cellId", c.cellId);
            // Zero is a real latitude and longitude, so a separate flag says whether the position
            // is known.
            if (c.hasPosition) {
                member(w, "lat", c.lat);
                member(w, "lon", c.lon);
            }
        });
    }
    if (!t.services.empty()) writeTransportServices(w, t.services);
    if (!t.targetRegions.empty()) {
        array(w, "targetRegions", t.targetRegions, [&](const std::string& r) { w.string(r); });
    }
    w.endObject();
}

// Transports come out in the order of their map key. The key is not printed, as writeTransport
// takes tsid and onid from the value.
void writeTransportMap(Writer& w, const std::map<MuxKey, SiTransport>& transports) {
    array(w, "transports", transports, [&](const auto& entry) { writeTransport(w, entry.second); });
}

// A bouquet's transports print only their ids and services, not the tuning members writeTransport
// would give. Both arrays are present even when empty.
void writeBouquet(Writer& w, const SiBouquet& b) {
    w.beginObject();
    member(w, "bouquetId", b.bouquetId);
    member(w, "name", b.name);
    memberBool(w, "complete", b.complete);
    objects(w, "transports", b.transports, [&](const SiTransport& t) {
        member(w, "onid", t.onid);
        member(w, "tsid", t.tsid);
        if (!t.services.empty()) writeTransportServices(w, t.services);
    });
    objects(w, "lcns", b.lcns, [&](const SiLcn& l) {
        member(w, "onid", l.onid);
        member(w, "tsid", l.tsid);
        member(w, "sid", l.serviceId);
        member(w, "lcn", l.lcn);
        if (l.region >= 0) member(w, "region", l.region);
        // Three states share this number: negative is unknown and leaves the member out, 1 prints
        // true, and anything else prints false.
        if (l.visible >= 0) memberBool(w, "visible", l.visible == 1);
    });
    w.endObject();
}

// ---- the rest of the multiplex -------------------------------------------------

void writeLinkages(Writer& w, const SiState& st) {
    // Works on a copy, since the state is const, and pours the linkages of the NIT, SDT, other
    // networks and bouquets into it. Entries the set's ordering holds equal are merged, so one
    // found in several places is printed once.
    LinkageSet all = st.nitLinkages;
    all.insert(st.sdtLinkages.begin(), st.sdtLinkages.end());
    for (const auto& [id, net] : st.otherNetworks) all.insert(net.linkages.begin(), net.linkages.end());
    for (const auto& [id, bq] : st.bouquets) all.insert(bq.linkages.begin(), bq.linkages.end());
    if (all.empty()) return;
    objects(w, "linkages", all, [&](const SiLinkage& l) {
        member(w, "from", l.from);
        member(w, "type", l.linkageType);
        member(w, "onid", l.onid);
        member(w, "tsid", l.tsid);
        member(w, "sid", l.serviceId);
    });
}

// The outer map is keyed by the pair of onid and tsid, the inner one holds the services of that
// multiplex. These entries carry no PIDs or streams, unlike those from writeService.
void writeOtherServices(Writer& w, const SiState& st) {
    if (st.otherServices.empty()) return;
    objects(w, "otherServices", st.otherServices, [&](const auto& mux) {
        member(w, "onid", mux.first.first);
        member(w, "tsid", mux.first.second);
        objects(w, "services", mux.second, [&](const auto& entry) {
            const SiService& s = entry.second;
            member(w, "sid", s.serviceId);
            member(w, "name", s.name);
            member(w, "provider", s.provider);
            member(w, "type", s.serviceType);
            member(w, "typeName", serviceTypeName(s.serviceType));
            memberBool(w, "scrambled", s.scrambled);
            memberBool(w, "eit", s.eitPresentFollowing || s.eitSchedule);
        });
    });
}

void writeTime(Writer& w, const SiState& st) {
    // Zero stands for "no time received", so the whole object is left out. Once there is a time,
    // offsets is written even if it is empty.
    if (st.utcTime == 0) return;
    w.key("time");
    w.beginObject();
    member(w, "utc", double(st.utcTime));
    memberBool(w, "tot", st.totSeen);
    objects(w, "offsets", st.timeOffsets, [&](const SiTimeOffset& o) {
        member(w, "country", o.country);
        member(w, "region", o.regionId);
        member(w, "minutes", o.offsetMinutes);
        member(w, "change", double(o.changeTime));
        member(w, "nextMinutes", o.nextOffsetMinutes);
    });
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
    if (!e.genres.empty()) array(w, "genres", e.genres, [&](uint8_t g) { w.number(g); });
    if (!e.seriesCrid.empty()) member(w, "seriesCrid", e.seriesCrid);
    if (!e.episodeCrid.empty()) member(w, "episodeCrid", e.episodeCrid);
    if (e.rating != 0) member(w, "rating", e.rating);
    if (e.compressed) memberBool(w, "compressed", true);
    // pf is 0 or 1 for events from present/following sections, and negative otherwise. The raw
    // descriptors are collected only for those events, so both members appear or vanish together.
    if (e.pf >= 0) {
        member(w, "pf", e.pf);
        member(w, "descriptors", lowerHex(e.rawDescriptors));
    }
    w.endObject();
}

// eventsAt: set to where the events array begins in the text, when there
// is one; it is written empty, and the events go in at writing time.
void writeMux(Writer& w, const SiState& st, bool events, std::optional<size_t>& eventsAt) {
    w.beginObject();
    member(w, "tsid", st.tsid);
    member(w, "onid", st.onid);
    member(w, "networkId", st.networkId);
    member(w, "networkName", st.networkName);
    memberBool(w, "atsc", st.atsc);
    array(w, "services", st.services,
          [&](const auto& entry) { writeService(w, st, entry.second); });
    writeTransportMap(w, st.transports);
    if (!st.otherNetworks.empty()) {
        objects(w, "otherNetworks", st.otherNetworks, [&](const auto& entry) {
            const SiNetwork& net = entry.second;
            member(w, "networkId", net.networkId);
            member(w, "networkName", net.name);
            memberBool(w, "complete", net.complete);
            writeTransportMap(w, net.transports);
        });
    }
    if (!st.bouquets.empty()) {
        array(w, "bouquets", st.bouquets,
              [&](const auto& entry) { writeBouquet(w, entry.second); });
    }
    // Tested on catSeen, not on the list, so that an empty array says a CAT came but named no
    // systems, and a missing key says none came.
    if (st.catSeen) {
        objects(w, "ca", st.caSystems, [&](const CaSystem& ca) {
            member(w, "caSystemId", ca.caSystemId);
            member(w, "emmPid", ca.emmPid);
            // caSystemName gives null for an id it has no name for; the entry is then printed with
            // its numbers alone.
            if (const char* name = caSystemName(ca.caSystemId)) member(w, "name", name);
        });
    }
    writeLinkages(w, st);
    writeOtherServices(w, st);
    writeTime(w, st);
    if (st.atscSkippedStrings != 0) member(w, "atscSkippedStrings", st.atscSkippedStrings);
    if (events) {
        w.key("events");
        // The offset is taken after the key and before the brackets, so it is the index of the
        // opening bracket. Text added later in the document does not move it.
        eventsAt = w.text().size();
        w.raw("[]");
    }
    w.endObject();
}

}  // namespace

// The scanner must not change during the call, because the head of the document and the events are
// read from it at different moments.
void writeDocument(const Scanner& scanner, const DocumentOptions& options, const DocumentSink& sink) {
    const SiState& st = scanner.state();
    const SectionDemux& demux = scanner.demux();
    Writer w;
    w.beginObject();
    member(w, "packets", double(scanner.packetCount()));
    member(w, "crcErrors", double(demux.crcErrors()));
    memberBool(w, "complete", scanner.isComplete(options.nitRequested));
    w.key("mux");
    std::optional<size_t> eventsAt;
    writeMux(w, st, options.events, eventsAt);
    // One flat list over the multiplexes the network table describes.
    array(w, "lcns", st.nitLcns, [&](const auto& mux) {
        // One multiplex yields several objects, which is why this uses array and opens each object
        // itself; objects would wrap the whole multiplex in one.
        for (const auto& [sid, entry] : mux.second) {
            w.beginObject();
            member(w, "onid", mux.first.first);
            member(w, "tsid", mux.first.second);
            member(w, "sid", sid);
            member(w, "lcn", entry.lcn);
            memberBool(w, "visible", entry.visible);
            w.endObject();
        }
    });
    // These totals add the errors counted in the state to those of the demultiplexer, so crc here
    // can exceed the crcErrors member above, which has the demultiplexer's count only.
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

    // Everything but the events is small; the events, which may run to
    // hundreds of megabytes, are written one at a time into their place.
    std::string_view text = w.text();
    // With no events requested the offset was never set, and the text goes out in one piece.
    if (!eventsAt) {
        sink(text);
        return;
    }
    // For the text {"events":[]} the offset is 10: the first piece is the 11 characters up to the
    // opening bracket, and the last piece starts at the closing one. text is a view into w, so w
    // must not be written to or destroyed before that last piece is sent.
    sink(text.substr(0, *eventsAt + 1));  // up to the events' opening bracket
    bool first = true;
    // A fresh Writer per event keeps memory to one event at a time. Such a Writer knows nothing of
    // its neighbours, so the commas between events are sent here, before each event but the first.
    st.events.forEach([&](const SiEvent& e) {
        Writer one;
        writeEvent(one, e);
        if (!first) sink(",");
        first = false;
        sink(one.text());
    });
    sink(text.substr(*eventsAt + 1));
}

// Gathers all pieces, events included, in memory; for a large event store writeDocument with a
// streaming sink is the lighter choice.
std::string buildDocument(const Scanner& scanner, const DocumentOptions& options) {
    std::string text;
    writeDocument(scanner, options, [&](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace si
