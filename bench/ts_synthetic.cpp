/*
 * Builds a multi-programme transport stream in memory, one 40 ms tick at a time. In each tick the
 * due tables and every programme's video, audio and subtitle PES packets are cut into transport
 * packets and queued, then the queues are drained into the output, tables first and the programmes
 * in rotation. Continuity counters and audio clocks live outside the tick loop, so each PID stays
 * continuous from one tick to the next. Nothing is random, so the same arguments give the same
 * bytes.
 */
#include "ts_synthetic.h"

#include <deque>
#include <map>

#include "tsbuild.h"

namespace tsbench {
namespace {

using tsbuild::Bytes;
using tsbuild::append;
using tsbuild::cat;

constexpr uint16_t kTsid = 0x0451;
constexpr uint16_t kOnid = 0x20FA;
constexpr int64_t kTick = 3600;       // 40 ms in 90 kHz units: one video frame
constexpr int64_t kStart = 90000;     // first PCR at 1 s
constexpr int64_t kDelay = 27000;     // presentation 300 ms after arrival
// 144 * 192000 / 48000; a frame of another length would contradict its own header and throw
// parsers out of step.
constexpr size_t kMp2Frame = 576;     // 192 kbit/s at 48 kHz
constexpr int64_t kMp2Duration = 2160;  // 1152 samples

const Bytes kSequenceHeader{0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x24, 0x9F, 0x23, 0x80};
const Bytes kGopHeader{0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
const Bytes kPictureI{0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
const Bytes kPictureP{0x00, 0x00, 0x01, 0x00, 0x00, 0x17, 0xFF, 0xFB, 0x80};
const Bytes kSlice{0x00, 0x00, 0x01, 0x01};

// Intra frames repeat the sequence and GOP headers so that a reader can start at any of them. The
// size must cover the headers, 32 bytes for an intra frame and 13 otherwise, because resize would
// cut them off.
Bytes videoFrame(bool intra, size_t size) {
    Bytes f = intra ? cat({kSequenceHeader, kGopHeader, kPictureI, kSlice}) : cat({kPictureP, kSlice});
    f.resize(size, 0x55);  // no start code can appear in the filler
    return f;
}

Bytes mp2Frames(size_t count) {
    Bytes f;
    for (size_t i = 0; i < count; ++i) {
        size_t at = f.size();
        f.resize(at + kMp2Frame, 0x55);
        // MPEG-1 layer II, no CRC, 192 kbit/s, 48 kHz, stereo.
        f[at] = 0xFF;
        f[at + 1] = 0xFD;
        f[at + 2] = 0xA4;
        f[at + 3] = 0x00;
    }
    return f;
}

// Packets waiting to be interleaved into the multiplex.
struct Queue {
    std::deque<Bytes> packets;
};

// The stream must be a whole number of transport packets, since each slice is taken at full length
// without a check against the end.
void queuePackets(Queue& q, const Bytes& stream) {
    for (size_t i = 0; i < stream.size(); i += tsbuild::kPacket)
        q.packets.emplace_back(stream.begin() + long(i), stream.begin() + long(i + tsbuild::kPacket));
}

}  // namespace

SyntheticMux makeSyntheticMux(size_t count, size_t targetBytes) {
    SyntheticMux mux;
    for (size_t i = 0; i < count; ++i) {
        // Programme 0 gets PIDs 0x100 to 0x103 with its PMT on 0x1000, programme 7 gets 0x800 to
        // 0x803. A sixteenth programme would start at 0x1000 and collide with the PMT PIDs, so
        // count must not exceed 15.
        uint16_t base = uint16_t(0x100 * (i + 1));
        mux.programmes.push_back({uint16_t(0x0101 + i), uint16_t(0x1000 + i), base, uint16_t(base + 1),
                                  uint16_t(base + 2), uint16_t(base + 3)});
    }
    // Programme number 0 in a PAT points to the network PID, where the NIT is sent below.
    std::vector<tsbuild::Program> patEntries{{0, 0x10}};
    std::vector<Bytes> pmts;
    std::vector<tsbuild::SdtService> services;
    for (const SyntheticProgramme& p : mux.programmes) {
        patEntries.push_back({p.number, p.pmtPid});
        pmts.push_back(tsbuild::pmt(p.number, p.videoPid, 0,
                                    {{0x02, p.videoPid, {}},
                                     {0x03, p.audioPid, tsbuild::iso639("eng")},
                                     {0x03, p.descriptionPid,
                                      cat({tsbuild::iso639("eng", 3), tsbuild::supplementaryAudio(true, 1)})},
                                     {0x06, p.subtitlePid, tsbuild::subtitling({{"eng", 0x10, 1, 1}})}}));
        services.push_back({p.number, false, true, 4, false, tsbuild::serviceDescriptor(0x01, "Bench", "Programme")});
    }
    const Bytes pat = tsbuild::pat(kTsid, 0, patEntries);
    const Bytes sdt = tsbuild::sdt(kTsid, kOnid, 0, services);
    const Bytes nit = tsbuild::nit(kOnid, 0, tsbuild::networkName("Bench"), {{kTsid, kOnid, {}}});

    // One continuity counter per PID, starting at 0 on first use. Counters are taken when packets
    // are queued, which is sound because a PID's packets all pass through one queue in order and
    // every queue is emptied before the next tick.
    std::map<uint16_t, uint8_t> cc;
    // The size is tested only between ticks, so the last tick overshoots the target; the extra 4
    // MiB leaves room for that without a reallocation.
    mux.bytes.reserve(targetBytes + (4 << 20));
    std::vector<int64_t> audioClock(count, 0);
    for (int64_t tick = 0; mux.bytes.size() < targetBytes; ++tick) {
        int64_t now = kStart + tick * kTick;
        Queue tables;
        // PAT and PMTs go out every second tick, or 80 ms.
        if (tick % 2 == 0) {
            queuePackets(tables, tsbuild::packetizeSection(0, cc[0], pat));
            for (size_t i = 0; i < count; ++i)
                queuePackets(tables, tsbuild::packetizeSection(mux.programmes[i].pmtPid, cc[mux.programmes[i].pmtPid], pmts[i]));
        }
        // Once a second; tick / 25 therefore moves the TDT on by exactly one second each time.
        if (tick % 25 == 0) {
            queuePackets(tables, tsbuild::packetizeSection(0x11, cc[0x11], sdt));
            queuePackets(tables, tsbuild::packetizeSection(0x10, cc[0x10], nit));
            queuePackets(tables, tsbuild::packetizeSection(0x14, cc[0x14], tsbuild::tdt(1700000000 + tick / 25)));
            for (const SyntheticProgramme& p : mux.programmes)
                queuePackets(tables, tsbuild::packetizeSection(
                                         0x12, cc[0x12],
                                         tsbuild::eit(0x4E, p.number, kTsid, kOnid, 0,
                                                      {{1, 1700000000, 3600, 4, false,
                                                        tsbuild::shortEvent("eng", "Bench", "Filler")}})));
        }
        std::vector<Queue> queues(count);
        for (size_t i = 0; i < count; ++i) {
            const SyntheticProgramme& p = mux.programmes[i];
            Queue& q = queues[i];
            // An intra frame every 12 ticks, or 0.48 s. With 60000 bytes for it and 12000 for the
            // other eleven, the average is 16000 bytes a frame, about 3.2 Mbit/s for each
            // programme.
            bool intra = tick % 12 == 0;
            Bytes frame = videoFrame(intra, intra ? 60000 : 12000);
            tsbuild::PesOptions vo;
            vo.pts = now + kDelay;
            // An open-ended PES length is allowed only for video in a transport stream. The PCR
            // passed below is the arrival time in 27 MHz units, hence the factor 300.
            vo.unbounded = true;
            queuePackets(q, tsbuild::packetizePes(p.videoPid, cc[p.videoPid], tsbuild::pes(0xE0, frame, vo), intra,
                                                  now * 300));
            // Audio in PES packets of three frames, as time accumulates.
            while (audioClock[i] <= tick * kTick) {
                // Three frames last 6480 units against 3600 for a tick, so some ticks send no
                // audio: packets start at ticks 0, 2, 4, 6, 8 and 9. The timestamp comes from the
                // audio clock and not from the tick, which keeps it free of gaps.
                int64_t pts = kStart + audioClock[i] + kDelay;
                queuePackets(q, tsbuild::packetizePes(p.audioPid, cc[p.audioPid], tsbuild::pes(0xC0, pts, mp2Frames(3))));
                queuePackets(q, tsbuild::packetizePes(p.descriptionPid, cc[p.descriptionPid],
                                                      tsbuild::pes(0xC1, pts, mp2Frames(3))));
                audioClock[i] += 3 * kMp2Duration;
            }
            // Subtitles: an empty PES most of the time, some data every 2 s.
            if (tick % 10 == 0) {
                Bytes payload = tick % 50 == 0 ? Bytes(900, 0x55) : Bytes{};
                queuePackets(q, tsbuild::packetizePes(p.subtitlePid, cc[p.subtitlePid],
                                                      tsbuild::pes(0xBD, now + kDelay, payload)));
            }
        }
        // Tables first, then one packet of each programme in turn.
        for (const Bytes& pk : tables.packets) append(mux.bytes, pk);
        // Ends after a pass that finds all queues empty. Within a programme the queued order
        // holds, so audio follows the video of its tick.
        for (bool any = true; any;) {
            any = false;
            for (Queue& q : queues) {
                if (q.packets.empty()) continue;
                append(mux.bytes, q.packets.front());
                q.packets.pop_front();
                any = true;
            }
        }
    }
    return mux;
}

}  // namespace tsbench
