// Which table a section belongs to, the PIDs worth collecting, and when the
// stream has told everything it is going to tell.
#include "ids.h"
#include "tables.h"

namespace si {

namespace {

bool isEit(uint8_t tid) { return tid >= table::kEitPresentFollowing && tid <= table::kEitLast; }

// Whole-section sizes, header and CRC included, since onSection compares them with n. The plain 12
// is the 8-byte long header plus the 4-byte CRC; larger values leave room for the fixed fields of
// that table.
size_t minimumLength(uint8_t tid) {
    switch (tid) {
        case table::kPat: return 12;
        case table::kPmt:
        case table::kNitActual:
        case table::kNitOther:
        case table::kBat:
        case table::kAit:
        case table::kTvct:
        case table::kCvct: return 16;
        case table::kSdtActual:
        case table::kSdtOther: return 15;
        case table::kMgt: return 17;
        case table::kAtscEit: return 14;
        case table::kEtt: return 17;
        case table::kStt: return 20;
        default: return isEit(tid) ? 18 : 12;
    }
}

// The first test covers every table_id up to kPmt, the second the run from kNitActual to kBat; the
// rest may fill 4096 bytes.
size_t maximumLength(uint8_t tid) {
    return tid <= table::kPmt || (tid >= table::kNitActual && tid <= table::kBat) ? 1024 : 4096;
}

bool isAtscBasePid(uint16_t pid) { return pid == pid::kAtscBase; }

// The MGT's table_type for a PID, or -1 when it does not list it.
int mgtTableType(const SiState& st, uint16_t pid) {
    auto it = st.mgtPids.find(pid);
    return it == st.mgtPids.end() ? -1 : it->second;
}

// Reading data[8] relies on onSection having already enforced minimumLength. MGT and STT must come
// on the base PID, while EIT and ETT are taken only on a PID the MGT listed with a matching type,
// so they are refused until an MGT has been stored.
bool atscTable(SiState& st, const Section& s) {
    uint8_t tid = s.header.tableId;
    if (s.data[8] != 0) return false;  // protocol_version
    if (tid == table::kMgt) return isAtscBasePid(s.pid) && onMgt(st, s);
    if (tid == table::kStt) return isAtscBasePid(s.pid) && onStt(st, s);
    int type = mgtTableType(st, s.pid);
    if (tid == table::kAtscEit) return mgtType::isEit(type) && onAtscEit(st, s);
    return mgtType::isEtt(type) && onEtt(st, s);
}

}  // namespace

// The checks run from cheap to specific: stated length, short-form time tables, long header, size
// limits, current flag, then table and PID together. A section that matches no pair is dropped
// with false and no error counted.
bool onSection(SiState& st, uint16_t pid, const uint8_t* d, size_t n) {
    // The n < 3 test must come first, because the section length is read from the first three
    // bytes.
    if (n < 3 || n != ts::sectionLengthOf(d) + 3) {
        ++st.lengthErrors;
        return false;
    }
    uint8_t tid = d[0];
    // Time sections leave here because the long-form test below would reject a TDT.
    if (pid == pid::kTdt && (tid == table::kTdt || tid == table::kTot)) return onTimeSection(st, d, n);

    // readLongHeader needs eight bytes, so anything shorter stops here, without counting as a
    // length error.
    if (!ts::hasLongForm(d) || n <= 7) return false;
    if (n < minimumLength(tid) || n > maximumLength(tid)) {
        ++st.lengthErrors;
        return false;
    }
    Section s{pid, d, n, readLongHeader(d)};
    const LongHeader& h = s.header;
    if (!h.current) return false;  // not yet applicable

    if (tid == table::kPat && pid == pid::kPat) {
        if (!st.seen.isNew({table::kPat, 0, 0}, h)) return false;
        parsePat(st, s);
        return true;
    }
    if (tid == table::kPmt) {
        auto program = st.patPrograms.find(h.extension);
        // The PID is compared before seen.isNew is asked, so a PMT on a PID the PAT did not give
        // for that program never reaches the version record.
        if (program == st.patPrograms.end() || program->second != pid) return false;
        if (!st.seen.isNew({table::kPmt, h.extension, 0}, h)) return false;
        parsePmt(st, s);
        return true;
    }
    if (tid == table::kSdtOther && pid == pid::kAlternateSdt) return onSdtOther(st, s, true);
    if (pid == pid::kSdt && tid == table::kSdtOther) return onSdtOther(st, s, false);
    if (pid == pid::kSdt && tid == table::kSdtActual) return onSdtActual(st, s);
    // PID 0x0F00 carries network tables as the NIT PID does: the table_id
    // decides between actual and other, never the network_id alone.
    bool networkPid = pid == st.nitPid || pid == pid::kAlternateNit;
    if (networkPid && tid == table::kNitActual) return onNitActual(st, s);
    // An "other" table carrying the actual network's own id fails this test, matches nothing below
    // and is dropped.
    if (networkPid && tid == table::kNitOther && h.extension != st.networkId) return onNitOther(st, s);
    if (tid == table::kBat && (pid == pid::kSdt || pid == pid::kAlternateSdt)) return onBat(st, s);
    if (tid == table::kCat && pid == pid::kCat) {
        if (!st.catStore.store(h, d, n)) return false;
        parseCat(st, h.sectionNumber);
        return true;
    }
    if (isEit(tid) && pid == pid::kEit) return onDvbEit(st, s);
    if (tid == table::kAit && aitPids(st).count(pid)) return onAitSection(st, s);
    if (isAtscBasePid(pid) && (tid == table::kTvct || tid == table::kCvct)) return onVct(st, s);
    if (tid == table::kMgt || tid == table::kAtscEit || tid == table::kEtt || tid == table::kStt) return atscTable(st, s);
    return false;
}

// The answer grows as the PAT, MGT and application signalling arrive, so it has to be asked again
// after new sections. The set absorbs PIDs named by several sources.
std::set<uint16_t> wantedPids(const SiState& st, bool eitMode) {
    std::set<uint16_t> pids{pid::kPat,      pid::kCat,          pid::kSdt,          pid::kTdt,
                            st.nitPid,      pid::kAtscBase,     pid::kAlternateNit, pid::kAlternateSdt};
    if (eitMode) pids.insert(pid::kEit);
    for (const auto& [pid, type] : st.mgtPids) pids.insert(pid);
    for (const auto& [program, pid] : st.patPrograms) pids.insert(pid);
    for (uint16_t pid : aitPids(st)) pids.insert(pid);
    return pids;
}

// An empty program list passes the loop. ATSC streams need no more than the PAT and PMTs; others
// also wait for the SDT, and for the NIT when it was requested.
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
