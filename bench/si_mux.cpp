/*
 * Builds the stream one cycle per call: the tables go first, then PES packets for the services
 * fill the cycle to its fixed size. Continuity counters and the cycle index carry over between
 * calls, so the cycles must be used in the order they were made to form one stream. The index also
 * drives the clock, the table versions and the timestamps. The table end offset is overwritten by
 * each call and describes the latest cycle.
 */
#include "si_mux.h"

namespace sibench {

using namespace tsbuild;

namespace {

constexpr uint16_t kServices = 4;

uint16_t pmtPid(uint16_t i) { return uint16_t(0x100 * (i + 1)); }
uint16_t videoPid(uint16_t i) { return uint16_t(pmtPid(i) + 1); }
uint16_t audioPid(uint16_t i) { return uint16_t(pmtPid(i) + 2); }

}  // namespace

Bytes MuxCycles::next() {
    // Ten cycles make a second, so cycles 20 to 29 all carry start time + 2.
    const int64_t now = 1700000000 + index_ / 10;
    Bytes out;
    auto add = [&](uint16_t pid, const Bytes& section) { append(out, packetizeSection(pid, cc_[pid], section)); };

    std::vector<Program> programs{{0, 0x10}};
    for (uint16_t i = 0; i < kServices; ++i) programs.push_back({uint16_t(i + 1), pmtPid(i)});
    add(0x0000, pat(0x0101, 0, programs));
    std::vector<SdtService> services;
    for (uint16_t i = 0; i < kServices; ++i) {
        add(pmtPid(i), pmt(uint16_t(i + 1), videoPid(i), 0,
                           {{0x1B, videoPid(i), {}}, {0x03, audioPid(i), iso639("deu")}}));
        services.push_back({.sid = uint16_t(i + 1),
                            .eitSchedule = true,
                            .descriptors = serviceDescriptor(0x19, "Bench", "Service " + std::to_string(i + 1))});
    }
    add(0x0011, sdt(0x0101, 0x2000, 0, services));
    add(0x0014, tdt(now));
    // Present/following and a day of schedule, a few sections per cycle.
    for (uint16_t i = 0; i < kServices; ++i) {
        for (uint8_t s = 0; s < 2; ++s) {
            EitEvent e{uint16_t(1000 + index_ % 500 + s), now + s * 1800, 1800, 4, false,
                       cat({shortEvent("deu", "Sendung", "Beschreibung der Sendung"), contentDescriptor({0x10})})};
            // The version moves on every 600 cycles, which is one minute, and wraps at 32 because
            // the field has five bits.
            add(0x0012, eit(0x4E, uint16_t(i + 1), 0x0101, 0x2000, uint8_t(index_ / 600 % 32), {e},
                            {.sectionNumber = s, .lastSectionNumber = 1}));
        }
        std::vector<EitEvent> schedule;
        for (int k = 0; k < 8; ++k)
            schedule.push_back({uint16_t(2000 + k), now + k * 3600, 3600, 1, false,
                                shortEvent("deu", "Programm", "Ein Abend mit langen Beschreibungen")});
        // One schedule section per service and cycle: the number steps through 0, 8, ... 56, so a
        // full round takes eight cycles, or 800 ms.
        add(0x0012, eit(0x50, uint16_t(i + 1), 0x0101, 0x2000, 0, schedule,
                        {.sectionNumber = uint8_t(index_ % 8 * 8), .lastSectionNumber = 63}, 63, 0x50));
    }
    tablesEnd_ = out.size();

    // Video and audio in the rest of the cycle, round robin.
    Bytes payload(184 * 40, 0x5A);
    uint16_t next = 0;
    while (out.size() < kCyclePackets * kPacket) {
        uint16_t svc = next % kServices;
        bool audio = next % 8 == 7;
        ++next;
        uint16_t pid = audio ? audioPid(svc) : videoPid(svc);
        // 9000 ticks of the 90 kHz clock are 100 ms, one cycle.
        Bytes pesPackets = packetizePes(pid, cc_[pid], pes(audio ? 0xC0 : 0xE0, index_ * 9000, payload));
        // The last PES is cut at a packet boundary so that the cycle has exactly kCyclePackets
        // packets.
        size_t room = kCyclePackets * kPacket - out.size();
        out.insert(out.end(), pesPackets.begin(), pesPackets.begin() + long(std::min(room, pesPackets.size())));
    }
    ++index_;
    return out;
}

}  // namespace sibench
