// ATSC PSIP: master guide, virtual channel, system time, event and extended
// text tables, and the events built from them.
#include <climits>

#include "descriptors.h"
#include "ids.h"
#include "tables.h"
#include "text.h"

namespace si {

namespace {

constexpr int64_t kGpsEpoch = 315964800;  // 1980-01-06 00:00:00 UTC

bool keptByMgt(uint16_t type, uint16_t pid) {
    if (pid < 0x0020 || pid == pid::kAtscBase || pid == pid::kNull) return false;  // below 0x20: reserved
    return mgtType::isEit(type) || mgtType::isEtt(type);
}

// The skipped-string count grows by what the tables say; it stops at the
// largest value it can hold rather than wrap.
void addSkipped(SiState& st, int32_t skipped) {
    st.atscSkippedStrings = skipped > INT32_MAX - st.atscSkippedStrings ? INT32_MAX
                                                                         : st.atscSkippedStrings + skipped;
}

// Seven UTF-16 code units, up to the first zero unit, without trailing spaces.
std::string shortName(Reader& r) {
    std::string name;
    bool ended = false;
    for (int i = 0; i < 7; ++i) {
        uint16_t unit = r.u16();
        if (unit == 0) ended = true;
        if (!ended) appendUtf8(name, unit);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

uint8_t dvbServiceType(uint8_t atscType) {
    switch (atscType) {
        case 0x02: return 0x01;  // digital television
        case 0x03: return 0x02;  // audio
        case 0x09: return 0x1F;
        default: return 0x0C;
    }
}

// The output event of one ATSC event, when its source has a channel.
void buildAtscEvent(SiState& st, uint16_t sourceId, uint16_t eventId) {
    auto program = st.sourcePrograms.find(sourceId);
    auto atsc = st.atscEvents.find({sourceId, eventId});
    if (program == st.sourcePrograms.end() || atsc == st.atscEvents.end()) return;
    const AtscEvent& a = atsc->second;
    SiEvent e;
    e.onid = st.onid;
    e.tsid = st.tsid;
    e.serviceId = program->second;
    e.eventId = eventId;
    e.start = int64_t(a.startGps) - st.gpsUtcOffset + kGpsEpoch;
    e.duration = a.duration;
    e.lang = a.lang;
    e.title = a.title;
    e.compressed = a.compressed;
    auto ett = st.ettTexts.find({sourceId, eventId});
    if (ett != st.ettTexts.end()) {
        e.extText = ett->second.text;
        e.compressed = e.compressed || ett->second.compressed;
    }
    st.events.put(e);
    st.atscDerived.insert(EventKey{e.onid, e.tsid, e.serviceId, e.eventId});
}

// Drops what one EIT PID delivered for a source before its new version is
// read. An event that another EIT PID also delivered stays: that table
// will not be read again until it changes.
void forgetPidEvents(SiState& st, uint16_t pid, uint16_t sourceId) {
    auto it = st.atscEventPids.find({pid, sourceId});
    if (it == st.atscEventPids.end()) return;
    std::set<uint16_t> delivered = std::move(it->second);
    st.atscEventPids.erase(it);
    for (uint16_t eventId : delivered) {
        bool elsewhere = false;
        for (const auto& [key, ids] : st.atscEventPids) {
            if (key.second == sourceId && ids.count(eventId)) elsewhere = true;
        }
        if (elsewhere) continue;
        st.atscEvents.erase({sourceId, eventId});
        auto program = st.sourcePrograms.find(sourceId);
        if (program == st.sourcePrograms.end()) continue;
        EventKey key{st.onid, st.tsid, program->second, eventId};
        if (st.atscDerived.erase(key)) st.events.erase(key);
    }
}

}  // namespace

bool onMgt(SiState& st, const Section& s) {
    if (!st.seen.isNew({table::kMgt, s.header.extension, 0}, s.header)) return false;
    Reader r = s.body(9);
    uint16_t tables = r.u16();
    std::map<uint16_t, uint16_t> pids;
    for (uint16_t i = 0; i < tables && r.remaining() >= 11; ++i) {
        uint16_t type = r.u16();
        uint16_t pid = r.u16() & 0x1FFF;
        r.skip(5);  // version, number_bytes
        size_t length = r.u16() & 0x0FFF;
        if (length > r.remaining()) break;
        r.skip(length);
        if (keptByMgt(type, pid)) pids[pid] = type;
    }
    st.mgtPids = std::move(pids);
    return true;
}

bool onVct(SiState& st, const Section& s) {
    bool newVersion = false;
    if (!st.seen.isNew({s.header.tableId, s.header.extension, 0}, s.header, newVersion)) return false;
    if (newVersion) st.sourcePrograms.clear();
    st.atsc = true;
    if (s.size > 45) {
        Reader r = s.body(9);
        uint8_t channels = r.u8();
        for (int i = 0; i < channels && r.remaining() >= 32; ++i) {
            std::string name = shortName(r);
            uint32_t numbers = r.u24();
            r.skip(7);  // modulation, carrier frequency, channel TSID
            uint16_t program = r.u16();
            uint8_t flags = r.u8();
            uint8_t serviceType = r.u8() & 0x3F;
            uint16_t sourceId = r.u16();
            size_t length = r.u16() & 0x03FF;
            if (length > r.remaining()) break;
            r.skip(length);
            bool hidden = flags & 0x10;
            if (hidden || program == 0 || program == 0xFFFF) continue;
            SiService& svc = st.services[program];
            svc.serviceId = program;
            svc.name = std::move(name);
            svc.major = int32_t(numbers >> 10 & 0x03FF);
            svc.minor = int32_t(numbers & 0x03FF);
            svc.scrambled = flags & 0x20;
            svc.serviceType = dvbServiceType(serviceType);
            st.sourcePrograms[sourceId] = program;
        }
    }
    reconcileAtscEvents(st);
    return true;
}

bool onStt(SiState& st, const Section& s) {
    if (s.size < 14) return false;
    Reader r = s.all();
    r.skip(9);
    uint32_t systemTime = r.u32();
    uint8_t offset = r.u8();
    if (systemTime == 0) return false;
    int64_t utc = int64_t(systemTime) - offset + kGpsEpoch;
    bool changed = utc != st.utcTime;
    st.utcTime = utc;
    if (!st.sttSeen || offset != st.gpsUtcOffset) {
        st.sttSeen = true;
        st.gpsUtcOffset = offset;
        reconcileAtscEvents(st);
        return true;
    }
    return changed;
}

bool onAtscEit(SiState& st, const Section& s) {
    uint16_t sourceId = s.header.extension;
    bool newVersion = false;
    if (!st.seen.isNew({table::kAtscEit, sourceId, s.pid}, s.header, newVersion)) return false;
    if (newVersion) forgetPidEvents(st, s.pid, sourceId);
    Reader r = s.body(9);
    uint8_t count = r.u8();
    for (int i = 0; i < count && r.remaining() >= 10; ++i) {
        uint16_t eventId = r.u16() & 0x3FFF;
        AtscEvent a;
        a.startGps = r.u32();
        uint32_t word = r.u24();
        a.etmLocation = uint8_t(word >> 20 & 0x03);
        a.duration = word & 0xFFFFF;
        size_t titleLength = r.u8();
        if (titleLength > r.remaining()) break;
        Reader title = r.take(titleLength);
        size_t length = r.u16() & 0x0FFF;
        if (!r.ok() || length > r.remaining()) break;
        r.skip(length);  // descriptors are not interpreted
        MultipleString text = decodeMultipleString(title.here(), title.size());
        addSkipped(st, text.skipped);
        a.lang = std::move(text.lang);
        a.title = std::move(text.text);
        a.compressed = text.skipped > 0;
        st.atscEvents[{sourceId, eventId}] = std::move(a);
        st.atscEventPids[{s.pid, sourceId}].insert(eventId);
        buildAtscEvent(st, sourceId, eventId);
    }
    return false;  // events never change the PIDs worth collecting
}

bool onEtt(SiState& st, const Section& s) {
    if (s.size < 13) return false;
    Reader r = s.all();
    r.skip(9);
    uint32_t etmId = r.u32();
    if ((etmId & 0x03) != 0x02) return false;  // not an event's text
    uint16_t sourceId = uint16_t(etmId >> 16);
    uint16_t eventId = uint16_t(etmId >> 2 & 0x3FFF);
    Reader message = s.body(13);
    std::vector<uint8_t> raw(message.here(), message.here() + message.size());
    // The table has no version worth trusting and is sent over and over: a
    // text that has not changed was counted and applied when it first came.
    auto [it, inserted] = st.ettTexts.try_emplace({sourceId, eventId});
    EttText& ett = it->second;
    if (!inserted && ett.raw == raw) return false;
    MultipleString text = decodeMultipleString(raw.data(), raw.size());
    addSkipped(st, text.skipped);
    ett.text = std::move(text.text);
    ett.compressed = text.skipped > 0;
    ett.raw = std::move(raw);
    buildAtscEvent(st, sourceId, eventId);
    return false;
}

void reconcileAtscEvents(SiState& st) {
    for (const EventKey& key : st.atscDerived) st.events.erase(key);
    st.atscDerived.clear();
    for (const auto& [key, event] : st.atscEvents) buildAtscEvent(st, key.first, key.second);
}

}  // namespace si
