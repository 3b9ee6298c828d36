/*
 * Cuts a transport stream down to one programme, packet by packet. The PAT picks the programme and
 * its PMT PID, the PMT picks the streams and fills the table of allowed PIDs, and packets on those
 * PIDs are then copied through. Source tables are never forwarded as packets: each valid repeat
 * triggers our own version instead. Media flows only in the streaming state, which a change of
 * programme leaves until a new PMT has been applied. All output of one feed call gathers in a
 * single pool with records pointing into it.
 */
#include "ts/clean_stream.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ts/pat_entries.h"
#include "ts/pmt.h"

namespace ts {
namespace {

// A lower rank is better; an empty or unlisted language ranks behind all listed ones. With {"fin",
// "swe"}, "swe" gets 1 while "eng" and "" get 2.
size_t languageRank(const std::vector<std::string>& preferred, const std::string& language) {
    if (language.empty()) return preferred.size();
    auto it = std::find(preferred.begin(), preferred.end(), language);
    return size_t(it - preferred.begin());
}

// Main audio ranks complete programme sound first, then the variants meant
// for particular listeners.
int roleClass(int32_t role) {
    switch (role) {
    case kRoleMain: return 0;
    case kRoleHearingImpaired: return 1;
    case kRoleCleanEffects: return 2;
    default: return 3;
    }
}

CleanSelection selectStreams(const PmtInfo& pmt, const CleanPrefs& prefs) {
    CleanSelection sel;
    const std::vector<PmtStream>& streams = pmt.streams;
    for (const PmtStream& s : streams) {
        if (s.kind == "video") {
            sel.videoPid = s.pid;
            break;
        }
    }

    const PmtStream* main = nullptr;
    std::pair<int, size_t> mainKey{};
    std::vector<std::pair<size_t, const PmtStream*>> described;  // (language rank, stream)
    for (const PmtStream& s : streams) {
        if (s.kind != "audio") continue;
        size_t rank = languageRank(prefs.audioLanguages, s.language);
        if (s.audioRole == kRoleAudioDescription) {
            described.emplace_back(rank, &s);
            continue;
        }
        if (s.audioRole == kRoleSpokenSubtitles) continue;
        // Pairs compare role first, then language: a main track in an unlisted language, (0, 2),
        // beats a hearing-impaired one in the first language, (1, 0). On a tie the strict
        // comparison keeps the stream listed first in the PMT.
        std::pair<int, size_t> key{roleClass(s.audioRole), rank};
        if (!main || key < mainKey) {
            main = &s;
            mainKey = key;
        }
    }
    // Stable, so descriptions of equal rank stay in PMT order.
    std::stable_sort(described.begin(), described.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const PmtStream* audio = main;
    // Only a complete mix can replace the main audio, as any other description track is not taken
    // to play alone. Language decides among the descriptions, not between them and the main track.
    if (prefs.ad) {
        for (const auto& [rank, s] : described) {
            if (s->mixType == kMixComplete) {
                audio = s;
                break;
            }
        }
    }
    if (audio) sel.audioPid = audio->pid;

    if (prefs.subs) {
        // Starts above any rank, so a subtitle stream in an unlisted language is still taken when
        // nothing better exists. Ranks come from the audio languages, the only list there is.
        size_t best = SIZE_MAX;
        for (const PmtStream& s : streams) {
            if (s.codec != "dvbsub") continue;
            size_t rank = languageRank(prefs.audioLanguages, s.language);
            if (rank < best) {
                best = rank;
                sel.subtitlePid = s.pid;
            }
        }
    }
    sel.pcrPid = pmt.pcrPid;

    for (int32_t pid : {sel.videoPid, sel.audioPid, sel.subtitlePid}) {
        if (pid < 0) continue;
        if (std::find(sel.pids.begin(), sel.pids.end(), uint16_t(pid)) == sel.pids.end()) sel.pids.push_back(uint16_t(pid));
    }
    // applyPmt searches this list with binary_search, which needs it sorted.
    std::sort(sel.pids.begin(), sel.pids.end());
    return sel;
}

// Writes a big-endian field whose top bits are the fixed ones in `high`: 0xE0 with PID 0x0100
// gives E1 00. The value must stay below those bits, 13 bits for 0xE0 and 12 for 0xF0.
void putPidField(Bytes& b, uint8_t high, uint16_t value) {
    b.push_back(uint8_t(high | (value >> 8)));
    b.push_back(uint8_t(value));
}

}  // namespace

CleanStream::CleanStream(CleanPrefs prefs, uint8_t syncByte) : prefs_(std::move(prefs)), framer_(syncByte) {}

const CleanOutput& CleanStream::feed(std::span<const uint8_t> chunk) {
    out_.pool.clear();
    out_.records.clear();
    std::array<std::span<const uint8_t>, 2> parts = framer_.frameParts(chunk);
    out_.pool.reserve(parts[0].size() + parts[1].size() + 2 * kPacketSize);
    for (std::span<const uint8_t> packets : parts)
        for (size_t at = 0; at < packets.size(); at += kPacketSize) {
            PacketRef packet = packetAt(packets, at);
            uint16_t pid = packetPid(packet);
            // Tables are tested before allowed_, so a source PAT or PMT packet cannot slip through
            // as media even if its PID is allowed.
            if (pid == 0)
                onPat(packet);
            else if (programFound_ && pid == pmtPid_)
                onPmt(packet);
            else if (state_ == kStateStreaming && allowed_[pid])
                passMedia(packet);
        }
    return out_;
}

void CleanStream::onPat(PacketRef packet) {
    auto followed = [this](const PatEntry& e) {
        // Programme number 0 in a PAT names the network PID, not a programme.
        return e.programNumber != 0 && (prefs_.sid == -1 || int32_t(e.programNumber) == prefs_.sid);
    };
    forEachPatEntry(patCollector_, packet, sections_, followed, [this](const PatInfo& pat, const PatEntry& entry) {
        bool changed = !programFound_ || entry.pid != pmtPid_ || entry.programNumber != programNumber_;
        bool samePat = patKnown_ && patTransportStreamId_ == pat.transportStreamId && patVersion_ == pat.version;
        // Our version runs one ahead of the source, modulo 32: 31 becomes 0. A new version or
        // stream id alone rebuilds the table without restarting the programme.
        if (changed || !samePat)
            ownPat_ = singleProgramPat(pat.transportStreamId, uint8_t((pat.version + 1) & 0x1F), entry.programNumber,
                                       entry.pid);
        patKnown_ = true;
        patTransportStreamId_ = pat.transportStreamId;
        patVersion_ = pat.version;
        if (changed) {
            programFound_ = true;
            programNumber_ = entry.programNumber;
            pmtPid_ = entry.pid;
            // Drops a section half gathered from the old PID, and forgets the last PMT so that
            // even an identical one is applied afresh.
            pmtCollector_.reset();
            rawPmt_.reset();
            allowed_.fill(0);
            addRecord(kRecordBoundary);
            if (state_ != kStateSelected) addState(kStateSelected);
        } else if (state_ == kStateStreaming && ownPat_) {
            // Repeats our PAT at the pace of the source. After a change of programme, applyPmt
            // sends it instead.
            addTable(kRecordPat, *ownPat_, 0);
        }
    });
}

void CleanStream::onPmt(PacketRef packet) {
    sections_.clear();
    pmtCollector_.collect(packet, sections_);
    for (const Bytes& section : sections_) {
        if (!sectionCrcOk(section)) continue;
        // Compares whole sections, not versions, so changed content under an old version number is
        // still applied.
        if (rawPmt_ && *rawPmt_ == section) {
            if (state_ == kStateStreaming && ownPmt_) addTable(kRecordPmt, *ownPmt_, pmtPid_);
            continue;
        }
        applyPmt(section);
    }
}

void CleanStream::applyPmt(const Bytes& section) {
    PmtInfo pmt = parsePmt(section);
    // Several programmes may share a PMT PID; sections of the others are ignored.
    if (!pmt.ok || pmt.programNumber != programNumber_) return;
    rawPmt_ = section;
    CleanSelection sel = selectStreams(pmt, prefs_);

    allowed_.fill(0);
    for (uint16_t pid : sel.pids) allowed_[pid] = 1;
    // The PCR may travel on a PID that is not a selected stream. Its packets must pass too, though
    // our PMT names it only as the PCR PID. The null PID means there is no PCR.
    if (sel.pcrPid != kNullPid) allowed_[size_t(sel.pcrPid)] = 1;

    // Starts one past the first source version and then counts by itself, also across programme
    // changes: source 5 gives 6, and the next applied PMT gets 7 whatever its own version.
    ownPmtVersion_ = ((ownPmtVersion_ < 0 ? pmt.version : ownPmtVersion_) + 1) & 0x1F;
    Bytes body;
    putPidField(body, 0xE0, pmt.pcrPid);
    putPidField(body, 0xF0, uint16_t(pmt.programInfo.size()));
    body.insert(body.end(), pmt.programInfo.begin(), pmt.programInfo.end());
    for (const PmtStream& s : pmt.streams) {
        if (!std::binary_search(sel.pids.begin(), sel.pids.end(), s.pid)) continue;
        body.push_back(s.streamType);
        putPidField(body, 0xE0, s.pid);
        putPidField(body, 0xF0, uint16_t(s.descriptors.size()));
        body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
    }
    ownPmt_ = buildSection(table::kPmt, programNumber_, uint8_t(ownPmtVersion_), body);
    bool noVideo = sel.videoPid < 0;
    selection_ = std::move(sel);

    // Without video, passMedia never marks a random-access point, so every newly applied PMT
    // announces a fresh start here.
    if (noVideo) addRecord(kRecordBoundary);
    addRecord(kRecordSourcePmt, section);
    // The first PMT of a programme yields, in order, source PMT, state, boundary, PAT and PMT, so
    // both tables precede any media. While already streaming, the state, boundary and PAT are left
    // out.
    if (state_ != kStateStreaming) {
        addState(kStateStreaming);
        addRecord(kRecordBoundary);
        if (ownPat_) addTable(kRecordPat, *ownPat_, 0);
    }
    addTable(kRecordPmt, *ownPmt_, pmtPid_);
}

void CleanStream::passMedia(PacketRef packet) {
    Bytes& pool = out_.pool;
    size_t offset = pool.size();
    pool.insert(pool.end(), packet.begin(), packet.end());
    // The flag sits in the byte after the adaptation field length, which belongs to the field only
    // when that length is not zero.
    bool randomAccess = selection_ && packetPid(packet) == selection_->videoPid && hasAdaptation(packet) &&
                        adaptationLength(packet) != 0 && (packet[5] & 0x40) != 0;
    // Adjacent media packets extend the last record: three in a row make one of 564 bytes. A
    // random-access packet always opens its own record, and later packets may join it.
    if (!randomAccess && !out_.records.empty()) {
        CleanRecord& last = out_.records.back();
        if ((last.kind == kRecordMedia || last.kind == kRecordRandomAccess) && last.offset + last.length == offset) {
            last.length += kPacketSize;
            return;
        }
    }
    out_.records.push_back({randomAccess ? kRecordRandomAccess : kRecordMedia, offset, kPacketSize});
}

void CleanStream::addRecord(uint8_t kind, std::span<const uint8_t> bytes) {
    size_t offset = out_.pool.size();
    out_.pool.insert(out_.pool.end(), bytes.begin(), bytes.end());
    out_.records.push_back({kind, offset, bytes.size()});
}

void CleanStream::addTable(uint8_t kind, const Bytes& section, uint16_t pid) {
    size_t offset = out_.pool.size();
    // The continuity counter is kept per PID across feed calls, since our table packets replace
    // the source's and need their own numbering.
    packetize(section, pid, continuity_[pid], out_.pool);
    out_.records.push_back({kind, offset, out_.pool.size() - offset});
}

void CleanStream::addState(uint8_t state) {
    state_ = state;
    const uint8_t byte = state;
    addRecord(kRecordState, std::span<const uint8_t>(&byte, 1));
}

}  // namespace ts
