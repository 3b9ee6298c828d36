// Network and bouquet tables: their stores, re-parses and loops.
#include "descriptors.h"
#include "ids.h"
#include "tables.h"
#include "text.h"

namespace si {

namespace {

// Where the loops of one network or bouquet section go.
struct NetworkTarget {
    LoopMode mode;
    std::string& name;
    LinkageSet& linkages;
    // One of the two pointers is set: transportFor takes the bouquet when it is non-null and
    // otherwise dereferences networkTransports without a test.
    std::map<MuxKey, SiTransport>* networkTransports;  // NIT actual or other
    SiBouquet* bouquet;                                // BAT
};

// Finds or creates the entry, so a pair listed in several sections collects its descriptors in one
// transport. For a bouquet the reference points into a vector and holds only until a later call
// appends.
SiTransport& transportFor(const NetworkTarget& target, uint16_t onid, uint16_t tsid) {
    if (target.bouquet) {
        // A bouquet keeps its transports in order of first appearance.
        for (SiTransport& t : target.bouquet->transports) {
            if (t.onid == onid && t.tsid == tsid) return t;
        }
        SiTransport& t = target.bouquet->transports.emplace_back();
        t.tsid = tsid;
        t.onid = onid;
        return t;
    }
    SiTransport& t = (*target.networkTransports)[{onid, tsid}];
    t.tsid = tsid;
    t.onid = onid;
    return t;
}

// The network (or bouquet) loop and the transport loop of one stored
// section; `bytes` is a whole section of at least 16 bytes.
void readNetworkSection(SiState& st, const std::vector<uint8_t>& bytes, const NetworkTarget& target) {
    // The stored form is bytes only, so the header is decoded again and the PID is given as 0.
    Section s{0, bytes.data(), bytes.size(), readLongHeader(bytes.data())};
    Reader r = s.body(8);
    const bool bouquet = target.mode == LoopMode::Bouquet;
    walkDescriptorLoop(st, r, r.u16() & 0x0FFF, [&](uint8_t tag, Reader d) {
        if (tag == (bouquet ? tag::kBouquetName : tag::kNetworkName)) target.name = decodeDvbText(d.here(), d.size());
        if (tag == tag::kLinkage) addLinkage(st, bouquet ? "bat" : "nit", d, target.linkages);
    });
    size_t loopLength = r.u16() & 0x0FFF;
    if (!r.ok()) return;
    // An overlong outer length is cut to the bytes present, so complete entries before the cut
    // still count. An overlong entry further down ends the loop, since the start of the next one
    // is then unknown.
    if (loopLength > r.remaining()) {
        noteTruncation(st);
        loopLength = r.remaining();
    }
    Reader loop = r.take(loopLength);
    while (loop.remaining() >= 6) {
        uint16_t tsid = loop.u16();
        uint16_t onid = loop.u16();
        size_t length = loop.u16() & 0x0FFF;
        if (length > loop.remaining()) {
            noteTruncation(st);
            break;
        }
        // Looked up only after the length check, so a truncated entry adds no transport.
        SiTransport& t = transportFor(target, onid, tsid);
        parseTransportDescriptors(st, t, loop.take(length), target.mode,
                                  target.bouquet ? &target.bouquet->lcns : nullptr);
    }
}

// Re-reads every stored section of one table into `target`; only the section
// that just arrived counts its truncated descriptors. True when the table is
// complete.
bool readStoredSections(SiState& st, const SectionStore& store, uint8_t arrived,
                        const NetworkTarget& target) {
    reparseStored(st, store, arrived, [&](const std::vector<uint8_t>& bytes) { readNetworkSection(st, bytes, target); });
    return store.complete();
}

}  // namespace

bool onNitActual(SiState& st, const Section& s) {
    // The store holds one network at a time: a different id empties it, so sections of two
    // networks are not combined. The id must be set before parseNitActual, which uses it to erase
    // the same network from the others.
    if (s.header.extension != st.networkId) {
        st.nitActualStore = SectionStore{};
        st.networkId = s.header.extension;
    }
    if (!st.nitActualStore.store(s.header, s.data, s.size)) return false;
    parseNitActual(st, s.header.sectionNumber);
    return true;
}

bool onNitOther(SiState& st, const Section& s) {
    uint16_t id = s.header.extension;
    if (!st.nitOtherStores[id].store(s.header, s.data, s.size)) return false;
    parseNitOther(st, id, s.header.sectionNumber);
    return true;
}

bool onBat(SiState& st, const Section& s) {
    uint16_t id = s.header.extension;
    if (!st.batStores[id].store(s.header, s.data, s.size)) return false;
    parseBat(st, id, s.header.sectionNumber);
    return true;
}

// Rebuilds the network from all stored sections, whichever one arrived. Everything an earlier pass
// filled is cleared first, or entries dropped by a new version would remain.
void parseNitActual(SiState& st, uint8_t arrived) {
    st.nitActualSeen = true;
    st.networkName.clear();
    st.transports.clear();
    st.nitLcns.clear();
    st.nitLinkages.clear();
    // applyLcns writes only to services that the list names. Without this reset, a service
    // numbered 5 before and missing from the new list would keep 5.
    for (auto& [sid, svc] : st.services) {
        svc.lcn = -1;
        svc.visible = true;
    }
    st.nitComplete = readStoredSections(
        st, st.nitActualStore, arrived,
        {LoopMode::Actual, st.networkName, st.nitLinkages, &st.transports, nullptr});
    st.nitOtherStores.erase(st.networkId);
    st.otherNetworks.erase(st.networkId);
    if (st.sdtActualSeen) applyLcns(st);
}

void parseNitOther(SiState& st, uint16_t networkId, uint8_t arrived) {
    SiNetwork& net = st.otherNetworks[networkId];
    net.networkId = networkId;
    net.name.clear();
    net.transports.clear();
    net.linkages.clear();
    net.complete =
        readStoredSections(st, st.nitOtherStores[networkId], arrived,
                           {LoopMode::Other, net.name, net.linkages, &net.transports, nullptr});
}

void parseBat(SiState& st, uint16_t bouquetId, uint8_t arrived) {
    SiBouquet& bq = st.bouquets[bouquetId];
    bq.bouquetId = bouquetId;
    bq.name.clear();
    bq.transports.clear();
    bq.lcns.clear();
    bq.linkages.clear();
    bq.complete = readStoredSections(st, st.batStores[bouquetId], arrived,
                                     {LoopMode::Bouquet, bq.name, bq.linkages, nullptr, &bq});
}

// Does nothing until both the PAT and the SDT have been seen, so callers may run it in any order
// of arrival. Only the list under the stream's own onid and tsid is used.
void applyLcns(SiState& st) {
    if (!st.sdtActualSeen || !st.patSeen) return;
    auto it = st.nitLcns.find({st.onid, st.tsid});
    if (it == st.nitLcns.end()) return;
    for (const auto& [sid, entry] : it->second) {
        auto svc = st.services.find(sid);
        // A number for a service not yet in the map is passed over; it does not create one.
        if (svc == st.services.end()) continue;
        svc->second.lcn = entry.lcn;
        svc->second.visible = entry.visible;
    }
}

}  // namespace si
