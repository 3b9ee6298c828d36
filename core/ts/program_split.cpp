#include "ts/program_split.h"

#include "ts/pat_entries.h"
#include "ts/pmt.h"
#include "ts/psi.h"

namespace ts {

ProgramSplit::ProgramSplit(int32_t serviceId, uint8_t syncByte) : serviceId_(serviceId), framer_(syncByte) {}

std::span<const uint8_t> ProgramSplit::feed(std::span<const uint8_t> chunk) {
    out_.clear();
    for (std::span<const uint8_t> packets : framer_.frameParts(chunk)) feedPackets(packets);
    return out_;
}

void ProgramSplit::feedPackets(std::span<const uint8_t> packets) {

    // Passed packets are copied as runs: a run grows while packets pass and
    // is flushed to the output when one is dropped or a packet of our own
    // goes in between.
    constexpr size_t kNoRun = SIZE_MAX;
    size_t runBegin = kNoRun;
    auto endRun = [&](size_t at) {
        if (runBegin == kNoRun) return;
        out_.insert(out_.end(), packets.begin() + long(runBegin), packets.begin() + long(at));
        runBegin = kNoRun;
    };
    auto passOrDrop = [&](size_t at, uint16_t pid) {
        if (pmtSeen_ && allowed_[pid]) {
            if (runBegin == kNoRun) runBegin = at;
        } else {
            endRun(at);
        }
    };

    for (size_t at = 0; at < packets.size(); at += kPacketSize) {
        PacketRef packet = packetAt(packets, at);
        uint16_t pid = packetPid(packet);
        if (pid == 0) {
            endRun(at);
            onPat(packet);
            if (pmtSeen_ && unitStart(packet)) packetize(ownPat_, 0, patContinuity_, out_);
        } else if (int32_t(pid) == pmtPid_) {
            bool wasSeen = pmtSeen_;
            onPmt(packet);
            if (!wasSeen && pmtSeen_) {
                // Output starts with our PAT, then the packet that completed the PMT.
                endRun(at);
                packetize(ownPat_, 0, patContinuity_, out_);
            }
            passOrDrop(at, pid);
        } else {
            passOrDrop(at, pid);
        }
    }
    endRun(packets.size());
}

void ProgramSplit::onPat(PacketRef packet) {
    auto ours = [this](const PatEntry& e) { return int32_t(e.programNumber) == serviceId_; };
    forEachPatEntry(patCollector_, packet, sections_, ours, [this](const PatInfo& pat, const PatEntry& entry) {
        programFound_ = true;
        if (int32_t(entry.pid) == pmtPid_ && int32_t(pat.transportStreamId) == transportStreamId_) return;
        // The service's PMT is unknown again. Its old elementary PIDs may now
        // belong to another programme, so nothing passes until it is read.
        allowed_.fill(0);
        pmtPid_ = entry.pid;
        transportStreamId_ = pat.transportStreamId;
        pmtCollector_.reset();
        pmtVersion_ = -1;
        patVersion_ = uint8_t((patVersion_ + 1) & 0x1F);
        ownPat_ = singleProgramPat(pat.transportStreamId, patVersion_, entry.programNumber, entry.pid);
    });
}

void ProgramSplit::onPmt(PacketRef packet) {
    sections_.clear();
    pmtCollector_.collect(packet, sections_);
    for (const Bytes& section : sections_) {
        if (!sectionCrcOk(section)) continue;
        PmtInfo pmt = parsePmt(section);
        if (!pmt.ok || int32_t(pmt.programNumber) != serviceId_ || int32_t(pmt.version) == pmtVersion_) continue;
        pmtVersion_ = pmt.version;
        allowed_.fill(0);
        allowed_[size_t(pmtPid_)] = 1;
        allowed_[pid::kEit] = 1;
        allowed_[pid::kTdt] = 1;
        if (pmt.pcrPid != kNullPid) allowed_[pmt.pcrPid] = 1;
        for (const PmtStream& s : pmt.streams) allowed_[s.pid] = 1;
        allowed_[0] = 0;  // only our own PAT goes out on PID 0
        pmtSeen_ = true;
    }
}

}  // namespace ts
