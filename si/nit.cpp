// Network and bouquet tables: their stores, re-parses and completeness.
#include "descriptors.h"
#include "tables.h"

namespace si {

namespace {

enum class LoopMode { Actual, Other, Bouquet };

// The network (or bouquet) loop and the transport loop of one stored
// section. Their descriptors are not read yet: the tables are stored and
// tracked so that completeness and the document's structure hold.
void readNetworkSection(SiState&, const std::vector<uint8_t>&, LoopMode) {}

}  // namespace

bool onNitActual(SiState& st, const Section& s) {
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

void parseNitActual(SiState& st, uint8_t arrived) {
    st.nitActualSeen = true;
    st.networkName.clear();
    st.transports.clear();
    st.nitLcns.clear();
    st.nitLinkages.clear();
    for (auto& [sid, svc] : st.services) {
        svc.lcn = -1;
        svc.visible = true;
    }
    for (const auto& [number, bytes] : st.nitActualStore.sections) {
        st.countTruncation = number == arrived;
        readNetworkSection(st, bytes, LoopMode::Actual);
    }
    st.countTruncation = true;
    st.nitOtherStores.erase(st.networkId);
    st.otherNetworks.erase(st.networkId);
    st.nitComplete = st.nitActualStore.complete();
    if (st.sdtActualSeen) applyLcns(st);
}

void parseNitOther(SiState& st, uint16_t networkId, uint8_t arrived) {
    SiNetwork& net = st.otherNetworks[networkId];
    net.networkId = networkId;
    net.name.clear();
    net.transports.clear();
    net.linkages.clear();
    const SectionStore& store = st.nitOtherStores[networkId];
    for (const auto& [number, bytes] : store.sections) {
        st.countTruncation = number == arrived;
        readNetworkSection(st, bytes, LoopMode::Other);
    }
    st.countTruncation = true;
    net.complete = store.complete();
}

void parseBat(SiState& st, uint16_t bouquetId, uint8_t arrived) {
    SiBouquet& bq = st.bouquets[bouquetId];
    bq.bouquetId = bouquetId;
    bq.name.clear();
    bq.transports.clear();
    bq.lcns.clear();
    bq.linkages.clear();
    const SectionStore& store = st.batStores[bouquetId];
    for (const auto& [number, bytes] : store.sections) {
        st.countTruncation = number == arrived;
        readNetworkSection(st, bytes, LoopMode::Bouquet);
    }
    st.countTruncation = true;
    bq.complete = store.complete();
}

void applyLcns(SiState& st) {
    if (!st.sdtActualSeen || !st.patSeen) return;
    auto it = st.nitLcns.find({st.onid, st.tsid});
    if (it == st.nitLcns.end()) return;
    for (const auto& [sid, entry] : it->second) {
        auto svc = st.services.find(sid);
        if (svc == st.services.end()) continue;
        svc->second.lcn = entry.lcn;
        svc->second.visible = entry.visible;
    }
}

}  // namespace si
