// Service description tables, actual and other.
#include "descriptors.h"
#include "ids.h"
#include "tables.h"
#include "text.h"

namespace si {

namespace {

void serviceDescriptor(SiService& svc, Reader d) {
    if (d.size() < 3) return;
    svc.serviceType = d.u8();
    // The name starts where the provider ends, so an unreadable provider leaves both strings as
    // they were, while serviceType is already set.
    std::optional<std::string> provider = readDvbText(d);
    if (!provider) return;
    svc.provider = std::move(*provider);
    if (std::optional<std::string> name = readDvbText(d)) svc.name = std::move(*name);
}

// The service loop of one SDT section into `services`.
void parseServiceLoop(SiState& st, const Section& s, std::map<uint16_t, SiService>& services) {
    // 11 header bytes, one 5-byte service entry and the 4-byte CRC make 20, the shortest section
    // with a service in it.
    if (s.size < 20) return;
    Reader r = s.body(11);
    while (r.remaining() >= 5) {
        uint16_t sid = r.u16();
        uint8_t eitFlags = r.u8();
        uint16_t word = r.u16();
        // The low 12 bits are the loop length and bit 0x1000 is the scrambled flag: 0x1010 means
        // scrambled with 16 descriptor bytes.
        size_t loopLength = word & 0x0FFF;
        // Checked before services[sid] creates a record, so an entry that overruns the section
        // adds no service.
        if (loopLength > r.remaining()) break;
        // Updates a known service in place: its name and provider stay when this entry has no
        // service descriptor.
        SiService& svc = services[sid];
        svc.serviceId = sid;
        svc.eitSchedule = eitFlags & 0x02;
        svc.eitPresentFollowing = eitFlags & 0x01;
        svc.scrambled = word & 0x1000;
        walkDescriptors(st, r.take(loopLength), false, [&](uint8_t tag, Reader d) {
            if (tag == tag::kService) serviceDescriptor(svc, d);
            if (tag == tag::kLinkage) addLinkage(st, "sdt", d, st.sdtLinkages);
        });
    }
}

// Needs a section of at least 10 bytes; the length is not checked here.
uint16_t originalNetworkId(const Section& s) { return uint16_t(s.data[8] << 8 | s.data[9]); }

}  // namespace

void addLinkage(SiState& st, const char* from, Reader d, LinkageSet& target) {
    if (d.size() < 7) {
        noteTruncation(st);
        return;
    }
    // The transport stream id precedes the original network id on the wire. The target is a set,
    // so a repeated linkage adds nothing.
    SiLinkage l;
    l.from = from;
    l.tsid = d.u16();
    l.onid = d.u16();
    l.serviceId = d.u16();
    l.linkageType = d.u8();
    target.insert(std::move(l));
}

bool onSdtActual(SiState& st, const Section& s) {
    const LongHeader& h = s.header;
    if (!st.seen.isNew({table::kSdtActual, h.extension, 0}, h)) return false;
    st.sdtActualSeen = true;
    st.onid = originalNetworkId(s);
    st.sdtTsid = h.extension;
    parseServiceLoop(st, s, st.services);
    // Must follow the three assignments above: publishSdtOther compares the key with them to
    // withdraw alternate data for the multiplex that SDT actual describes.
    publishSdtOther(st, {st.onid, st.sdtTsid});
    applyLcns(st);
    // A new version (or another table) is collected afresh: a table that
    // shrank must not wait for sections it no longer has.
    if (st.sdtSectionsTsid != h.extension) {
        st.sdtSections = {};
        st.sdtSectionsTsid = h.extension;
    }
    st.sdtSections.add(h);
    st.sdtComplete = st.sdtSections.complete();
    return true;
}

bool onSdtOther(SiState& st, const Section& s, bool alternate) {
    MuxKey key{originalNetworkId(s), s.header.extension};
    auto& stores = alternate ? st.altSdtOtherStores : st.sdtOtherStores;
    SdtOtherStore& other = stores[key];
    if (!other.store.store(s.header, s.data, s.size)) return false;
    // Re-read whole, counting truncations of the arrived section only.
    other.services.clear();
    reparseStored(st, other.store, s.header.sectionNumber, [&](const std::vector<uint8_t>& bytes) {
        Section stored{s.pid, bytes.data(), bytes.size(), readLongHeader(bytes.data())};
        parseServiceLoop(st, stored, other.services);
    });
    other.complete = other.store.complete();
    publishSdtOther(st, key);
    return true;
}

// Chooses what otherServices shows for one multiplex: the complete main table first, then the
// complete alternate one unless SDT actual covers the multiplex, otherwise no entry. A table still
// being collected is therefore not shown in part.
void publishSdtOther(SiState& st, const MuxKey& key) {
    auto main = st.sdtOtherStores.find(key);
    if (main != st.sdtOtherStores.end() && main->second.complete) {
        st.otherServices[key] = main->second.services;
        return;
    }
    bool actual = st.sdtActualSeen && key == MuxKey{st.onid, st.sdtTsid};
    auto alt = st.altSdtOtherStores.find(key);
    if (alt != st.altSdtOtherStores.end() && alt->second.complete && !actual) {
        st.otherServices[key] = alt->second.services;
        return;
    }
    st.otherServices.erase(key);
}

}  // namespace si
