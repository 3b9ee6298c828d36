// Writes a multiplex that carries a full DVB EIT schedule, sent several times
// over: si_eitmux FILE SERVICES DAYS REPEATS. Each repetition holds PAT,
// PMTs, SDT and a TDT, present/following, and every schedule section of
// every service (events of 30 minutes with short and extended texts, a
// genre, a rating and CRIDs), in the same versions each time, as a
// multiplexer cycles its schedule. Prints the size and the number of
// distinct events.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tsbuild.h"

using namespace tsbuild;

namespace {

// Midnight matters: EIT schedule segments are counted in three-hour steps from 00:00 UTC, and
// event times are computed as kDay0 plus index times 1800. Another time of day would put events
// into the wrong segments.
constexpr int64_t kDay0 = 1699920000;  // 2023-11-14 00:00:00 UTC
// Must stay a multiple of kEventsPerSection, because their quotient (two) is the number of
// sections written per segment. Eight segments of six events also give the 48 events per day that
// main prints.
constexpr int kEventsPerSegment = 6;   // 30 minutes each, 3-hour segments
constexpr int kEventsPerSection = 3;

// The step of 16 leaves room for the two stream PIDs that the PMT names right after its own, pid +
// 1 and pid + 2.
uint16_t pmtPid(int i) { return uint16_t(0x100 + 0x10 * i); }

// The index alone drives genre, rating and CRIDs; the service enters just the title. Index 23
// gives genre byte 0x17, rating 7, /episode/23 and /series/2, so ten consecutive events share a
// series.
Bytes eventDescriptors(int service, int index) {
    std::string n = std::to_string(index);
    return cat({shortEvent("eng", "Programme " + n + " on " + std::to_string(service),
                           "A short summary of what the programme is about, number " + n + "."),
                extendedEvent(0, 0, "eng", {{"Cast", "Some Actors"}},
                              "A longer description that a guide shows on request: plot, people and places, "
                              "enough words to look like the texts that broadcasters send."),
                contentDescriptor({uint8_t(0x10 + index % 8)}), parentalRatings({{"GBR", uint8_t(index % 16)}}),
                contentIdentifier({{0x31, "/episode/" + n}, {0x32, "/series/" + std::to_string(index / 10)}})});
}

// The psi and the whole schedule of all services, once.
Bytes repetition(int services, int days, std::map<uint16_t, uint8_t>& cc) {
    Bytes out;
    // The counters belong to the caller and are kept per PID; a PID seen for the first time starts
    // at 0, since the map creates its entry on access.
    auto add = [&](uint16_t pid, const std::vector<Bytes>& sections) {
        append(out, packetizeSections(pid, cc[pid], sections));
    };
    // Program number 0 is the PAT's entry for the network PID, not a service. Service ids
    // therefore start at 1.
    std::vector<Program> programs{{0, 0x10}};
    std::vector<SdtService> sdtServices;
    for (int i = 0; i < services; ++i) {
        uint16_t sid = uint16_t(i + 1);
        programs.push_back({sid, pmtPid(i)});
        sdtServices.push_back({.sid = sid, .eitSchedule = true,
                               .descriptors = serviceDescriptor(0x19, "Bench", "Service " + std::to_string(sid))});
    }
    add(0x0000, {pat(0x0101, 0, programs)});
    for (int i = 0; i < services; ++i) {
        uint16_t pid = pmtPid(i);
        add(pid, {pmt(uint16_t(i + 1), uint16_t(pid + 1), 0, {{0x1B, uint16_t(pid + 1), {}}, {0x03, uint16_t(pid + 2), {}}})});
    }
    // As many SDT sections as the services need.
    constexpr size_t kServicesPerSdtSection = 30;
    std::vector<Bytes> sdtSections;
    // Rounds up: 31 services need two sections, the first with 30 and the second with one. The
    // split keeps a section below the 1024 bytes that an SDT section may have.
    size_t sdtCount = (sdtServices.size() + kServicesPerSdtSection - 1) / kServicesPerSdtSection;
    for (size_t k = 0; k < sdtCount; ++k) {
        auto first = sdtServices.begin() + long(k * kServicesPerSdtSection);
        std::vector<SdtService> part(first, first + long(std::min(kServicesPerSdtSection, sdtServices.size() - k * kServicesPerSdtSection)));
        sdtSections.push_back(sdt(0x0101, 0x2000, 0, part, true,
                                  {.sectionNumber = uint8_t(k), .lastSectionNumber = uint8_t(sdtCount - 1)}));
    }
    add(0x0011, sdtSections);
    add(0x0014, {tdt(kDay0)});

    const int segments = days * 8;
    // One table id covers 32 segments, which is four days. 64 days are 512 segments and end at
    // 0x50 + 511 / 32 = 0x5F, the last schedule table id for the actual stream; this is where
    // main's limit on DAYS comes from.
    const int lastTable = 0x50 + (segments - 1) / 32;
    std::vector<Bytes> eitSections;
    for (int i = 0; i < services; ++i) {
        uint16_t sid = uint16_t(i + 1);
        for (int s = 0; s < 2; ++s) {
            // Present and following reuse the ids, times and texts of schedule events 0 and 1, so
            // they add nothing to the count of distinct events. Section 0 is marked running (4),
            // section 1 not running (1).
            int index = s;
            eitSections.push_back(eit(0x4E, sid, 0x0101, 0x2000, 0,
                                      {{uint16_t(index), kDay0 + index * 1800, 1800, uint8_t(s ? 1 : 4), false,
                                        eventDescriptors(i, index)}},
                                      {.sectionNumber = uint8_t(s), .lastSectionNumber = 1}));
        }
        for (int segment = 0; segment < segments; ++segment) {
            uint8_t table = uint8_t(0x50 + segment / 32);
            // Each segment owns eight section numbers and fills the first two. Segment 33 lies in
            // table 0x51 with first = 8, so it sends sections 8 and 9.
            int first = segment % 32 * 8;
            int sectionsInSegment = kEventsPerSegment / kEventsPerSection;
            // In the last table this is the last section really sent: one day has eight segments,
            // so 7 * 8 + 2 - 1 = 57.
            uint8_t lastOfTable = uint8_t(table == lastTable ? (segments - 1) % 32 * 8 + sectionsInSegment - 1 : 255);
            for (int k = 0; k < sectionsInSegment; ++k) {
                std::vector<EitEvent> events;
                for (int e = 0; e < kEventsPerSection; ++e) {
                    // Numbers the events through the whole schedule. Segment 1, section 1, event 2
                    // gives 6 + 3 + 2 = 11, which starts at 05:30, inside the segment from 03:00
                    // to 06:00.
                    int index = segment * kEventsPerSegment + k * kEventsPerSection + e;
                    events.push_back({uint16_t(index), kDay0 + index * 1800, 1800, 1, false, eventDescriptors(i, index)});
                }
                // The last two arguments are the segment's last section number and the last table
                // id. The former tells a receiver that the segment's other six numbers stay empty,
                // so it need not wait for them.
                eitSections.push_back(eit(table, sid, 0x0101, 0x2000, 0, events,
                                          {.sectionNumber = uint8_t(first + k), .lastSectionNumber = lastOfTable},
                                          uint8_t(first + sectionsInSegment - 1), uint8_t(lastTable)));
            }
        }
    }
    add(0x0012, eitSections);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: si_eitmux FILE SERVICES DAYS REPEATS\n");
        return 1;
    }
    int services = std::atoi(argv[2]), days = std::atoi(argv[3]), repeats = std::atoi(argv[4]);
    // atoi yields 0 for text that is not a number, so the lower bounds reject that too.
    if (services < 1 || services > 1000 || days < 1 || days > 64 || repeats < 1) {
        std::fprintf(stderr, "si_eitmux: SERVICES 1-1000, DAYS 1-64, REPEATS from 1\n");
        return 1;
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    // Lives outside the loop so that one set of continuity counters serves all repetitions; a
    // fresh map would restart them at 0 at each seam.
    std::map<uint16_t, uint8_t> cc;
    size_t written = 0;
    for (int r = 0; r < repeats; ++r) {
        Bytes b = repetition(services, days, cc);
        if (std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
            std::perror(argv[1]);
            return 1;
        }
        written += b.size();
    }
    std::fclose(f);
    std::printf("%zu bytes, %d distinct events\n", written, services * days * 48);
    return 0;
}
