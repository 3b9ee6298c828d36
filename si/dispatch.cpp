// Which table a section belongs to, the PIDs worth collecting, and when the
// stream has told everything it is going to tell.
#include "tables.h"

namespace si {

namespace {

size_t minimumLength(uint8_t tid) {
    switch (tid) {
        case 0x00: return 12;
        case 0x02:
        case 0x40:
        case 0x41:
        case 0x4A:
        case 0x74:
        case 0xC8:
        case 0xC9: return 16;
        case 0x42:
        case 0x46: return 15;
        case 0xC7: return 17;
        case 0xCB: return 14;
        case 0xCC: return 17;
        case 0xCD: return 20;
        default: return tid >= 0x4E && tid <= 0x6F ? 18 : 12;
    }
}

size_t maximumLength(uint8_t tid) {
    return tid <= 0x02 || (tid >= 0x40 && tid <= 0x4A) ? 1024 : 4096;
}

bool isAtscBasePid(uint16_t pid) { return pid == 0x1FFB; }

// The MGT's table_type for a PID, or -1 when it does not list it.
int mgtTableType(const SiState& st, uint16_t pid) {
    auto it = st.mgtPids.find(pid);
    return it == st.mgtPids.end() ? -1 : it->second;
}

bool atscTable(SiState& st, const Section& s) {
    uint8_t tid = s.header.tableId;
    if (s.data[8] != 0) return false;  // protocol_version
    if (tid == 0xC7) return isAtscBasePid(s.pid) && onMgt(st, s);
    if (tid == 0xCD) return isAtscBasePid(s.pid) && onStt(st, s);
    int type = mgtTableType(st, s.pid);
    if (tid == 0xCB) return type >= 0x0100 && type <= 0x017F && onAtscEit(st, s);
    return (type == 0x0004 || (type >= 0x0200 && type <= 0x027F)) && onEtt(st, s);
}

}  // namespace

bool onSection(SiState& st, uint16_t pid, const uint8_t* d, size_t n) {
    if (n < 3 || n != (size_t(d[1] & 0x0F) << 8 | d[2]) + 3) {
        ++st.lengthErrors;
        return false;
    }
    uint8_t tid = d[0];
    if (pid == 0x0014 && (tid == 0x70 || tid == 0x73)) return onTimeSection(st, d, n);

    if (!(d[1] & 0x80) || n <= 7) return false;
    if (n < minimumLength(tid) || n > maximumLength(tid)) {
        ++st.lengthErrors;
        return false;
    }
    if (!(d[5] & 0x01)) return false;  // not yet applicable
    Section s{pid, d, n, readHeader(d)};
    const SectionHeader& h = s.header;

    if (tid == 0x00 && pid == 0x0000) {
        if (!st.seen.isNew({0x00, 0, 0}, h)) return false;
        parsePat(st, s);
        return true;
    }
    if (tid == 0x02) {
        auto program = st.patPrograms.find(h.extension);
        if (program == st.patPrograms.end() || program->second != pid) return false;
        if (!st.seen.isNew({0x02, h.extension, 0}, h)) return false;
        parsePmt(st, s);
        return true;
    }
    if (tid == 0x46 && pid == 0x0F01) return onSdtOther(st, s, true);
    if (pid == 0x0011 && tid == 0x46) return onSdtOther(st, s, false);
    if (pid == 0x0011 && tid == 0x42) return onSdtActual(st, s);
    // PID 0x0F00 carries network tables as the NIT PID does: the table_id
    // decides between actual and other, never the network_id alone.
    bool networkPid = pid == st.nitPid || pid == 0x0F00;
    if (networkPid && tid == 0x40) return onNitActual(st, s);
    if (networkPid && tid == 0x41 && h.extension != st.networkId) return onNitOther(st, s);
    if (tid == 0x4A && (pid == 0x0011 || pid == 0x0F01)) return onBat(st, s);
    if (tid == 0x01 && pid == 0x0001) {
        if (!st.catStore.store(h, d, n)) return false;
        parseCat(st, h.sectionNumber);
        return true;
    }
    if (tid >= 0x4E && tid <= 0x6F && pid == 0x0012) return onDvbEit(st, s);
    if (tid == 0x74 && aitPids(st).count(pid)) return onAitSection(st, s);
    if (isAtscBasePid(pid) && (tid == 0xC8 || tid == 0xC9)) return onVct(st, s);
    if (tid == 0xC7 || tid == 0xCB || tid == 0xCC || tid == 0xCD) return atscTable(st, s);
    return false;
}

std::set<uint16_t> wantedPids(const SiState& st, bool eitMode) {
    std::set<uint16_t> pids{0x0000, 0x0001, 0x0011, 0x0014, st.nitPid, 0x1FFB, 0x0F00, 0x0F01};
    if (eitMode) pids.insert(0x0012);
    for (const auto& [pid, type] : st.mgtPids) pids.insert(pid);
    for (const auto& [program, pid] : st.patPrograms) pids.insert(pid);
    for (uint16_t pid : aitPids(st)) pids.insert(pid);
    return pids;
}

bool isComplete(const SiState& st, bool nitRequested) {
    if (!st.patSeen) return false;
    for (const auto& [program, pid] : st.patPrograms) {
        auto svc = st.services.find(program);
        if (svc == st.services.end() || !svc->second.pmtParsed) return false;
    }
    if (st.atsc) return true;
    return st.sdtComplete && (!nitRequested || st.nitComplete);
}

}  // namespace si
