// Whole documents for small streams, compared byte for byte.
#include <gtest/gtest.h>

#include "document.h"
#include "json_diff.h"
#include "streams.h"

namespace {

using namespace tsbuild;

// The scanner's mode and the document's options are separate: eitMode decides what is scanned,
// options decide what is written. A test that wants events has to set both.
std::string documentOf(const Bytes& stream, si::DocumentOptions options = {}, bool eitMode = false) {
    si::Scanner scanner(eitMode);
    // 192512 is 1024 times 188, so an aligned stream is cut between packets and no packet is split
    // here.
    for (const Bytes& chunk : cutEvery(stream, 192512)) scanner.feed(chunk.data(), chunk.size());
    return si::buildDocument(scanner, options);
}

// Without a single packet the fixed members are still written with zeros, empty strings and empty
// lists, and `complete` is false. A reader can rely on them being there.
TEST(Document, EmptyInputIsASkeleton) {
    EXPECT_SAME_JSON(documentOf({}),
              R"({"packets":0,"crcErrors":0,"complete":false,"mux":{"tsid":0,"onid":0,"networkId":0,)"
              R"("networkName":"","atsc":false,"services":[],"transports":[]},"lcns":[]})");
    // Asking for events adds an empty list; in the document above, without that option, the member
    // is missing altogether.
    EXPECT_SAME_JSON(documentOf({}, {.events = true}, true),
              R"({"packets":0,"crcErrors":0,"complete":false,"mux":{"tsid":0,"onid":0,"networkId":0,)"
              R"("networkName":"","atsc":false,"services":[],"transports":[],"events":[]},"lcns":[]})");
}

TEST(Document, SampleMultiplex) {
    // Every stream kind of the PMT, names in two character tables (the
    // second repaired to U+FFFD), a CAT with a repeated entry, an SDT other,
    // a TOT with two offsets: the whole document, byte for byte.
    EXPECT_SAME_JSON(documentOf(sitest::sampleMux().bytes()),
        R"({"packets":8,"crcErrors":0,"complete":true,"mux":{"tsid":257,"onid":8192,"networkId":0,)"
        R"("networkName":"","atsc":false,"services":[{"sid":17,"name":"Eins HD","provider":"Korvane",)"
        R"("type":25,"typeName":"tv-hd-h264","lcn":-1,"scrambled":false,"pmtPid":256,"pcrPid":257,)"
        R"("eit":true,"streams":[{"pid":257,"type":27,"codec":"h264","kind":"video"},{"pid":258,)"
        R"("type":3,"codec":"mp2","kind":"audio","lang":"deu"},{"pid":259,"type":6,"codec":"ac3",)"
        R"("kind":"audio","lang":"eng","ad":true},{"pid":260,"type":6,"codec":"dvbsub",)"
        R"("kind":"subtitle","lang":"deu","subtitles":[{"lang":"deu","type":16,"page":1,)"
        R"("ancillary":2},{"lang":"eng","type":32,"page":3,"ancillary":4}]},{"pid":261,"type":6,)"
        R"("codec":"teletext","kind":"teletext","lang":"deu","ttx":[{"lang":"deu","type":1,)"
        R"("page":2184},{"lang":"fra","type":2,"page":336}]}],"apps":[]},{"sid":18,"name":"Zwei",)"
        R"("provider":"Korvane","type":31,"typeName":"tv-hevc","lcn":-1,"scrambled":true,"pmtPid":512,)"
        R"("pcrPid":513,"eit":true,"streams":[{"pid":513,"type":36,"codec":"hevc","kind":"video"},)"
        R"({"pid":514,"type":15,"codec":"aac","kind":"audio","lang":"fra","ad":true,)"
        R"("adMix":"broadcast"},{"pid":515,"type":5,"codec":"data","kind":"data","mheg":true},)"
        R"({"pid":516,"type":153,"codec":"unknown","kind":"data"}],"apps":[],"interactive":["mheg5"]},)"
        R"({"sid":19,"name":"Radio )" "\xef\xbf\xbd" R"((","provider":"","type":2,"typeName":"radio","lcn":-1,)"
        R"("scrambled":false,"pmtPid":768,"pcrPid":769,"eit":false,"streams":[{"pid":769,"type":4,)"
        R"("codec":"mp2","kind":"audio"}],"apps":[]}],"transports":[],"ca":[{"caSystemId":2816,)"
        R"("emmPid":5376,"name":"Conax"},{"caSystemId":4660,"emmPid":5377}],"linkages":[{"from":"sdt",)"
        R"("type":5,"onid":8192,"tsid":258,"sid":33}],"otherServices":[{"onid":8192,"tsid":258,)"
        R"("services":[{"sid":33,"name":"Other","provider":"P","type":1,"typeName":"tv",)"
        R"("scrambled":false,"eit":true}]}],"time":{"utc":1700000000,"tot":true,)"
        R"("offsets":[{"country":"DEU","region":0,"minutes":60,"change":1700003600,"nextMinutes":120},)"
        R"({"country":"GBR","region":2,"minutes":-30,"change":0,"nextMinutes":-90}]}},"lcns":[]})");
}

// Damage of several kinds in one multiplex: what is broken must be counted, and the intact rest
// must come out as if nothing had happened.
TEST(Document, DamagedSectionsAreCounted) {
    sitest::Mux m;
    // Sent before the good copy on the same PID, so the service list below can come from the
    // second PAT alone.
    Bytes badCrc = pat(1, 0, {{1, 0x100}});
    badCrc[badCrc.size() - 1] ^= 0xFF;
    m.add(0x0000, badCrc);
    m.add(0x0000, pat(1, 0, {{1, 0x100}}));
    // A descriptor loop with one stray byte, and a descriptor that overruns.
    m.add(0x0100, pmt(1, 0x101, 0, {{0x02, 0x101, Bytes{0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x52}},
                                   {0x03, 0x102, Bytes{0x0A, 0x09, 'd', 'e', 'u'}}}));
    // A PAT longer than a PAT may be, and a TOT whose CRC is wrong.
    m.add(0x0000, pat(1, 1, std::vector<Program>(300, Program{2, 0x200})));
    // A TOT has the short section form yet ends in a CRC. The demux lets short forms pass
    // unchecked, so this error is found later, when the table is read.
    Bytes badTot = tot(sitest::kSampleTime, {});
    badTot.back() ^= 1;
    m.add(0x0014, badTot);
    // The 11 packets are four of one packet each and seven for the long PAT, whose 300 programs
    // take 1200 bytes. The top-level crcErrors counts the PAT alone; sectionErrors.crc adds the
    // TOT and gives 2. Service 2 and the time are missing because their sections were dropped.
    // Stream 257 keeps "eng", read before the stray byte, while the overrunning descriptor of
    // stream 258 gives no language.
    EXPECT_SAME_JSON(documentOf(m.bytes()),
              R"({"packets":11,"crcErrors":1,"complete":false,"mux":{"tsid":1,"onid":0,"networkId":0,)"
              R"("networkName":"","atsc":false,"services":[{"sid":1,"name":"","provider":"","type":0,)"
              R"("typeName":"other","lcn":-1,"scrambled":false,"pmtPid":256,"pcrPid":257,"eit":false,)"
              R"("streams":[{"pid":257,"type":2,"codec":"mpeg2","kind":"video","lang":"eng"},)"
              R"({"pid":258,"type":3,"codec":"mp2","kind":"audio"}],"apps":[]}],"transports":[]},)"
              R"("lcns":[],"sectionErrors":{"crc":2,"length":1,"truncatedDescriptors":2}})");
}

}  // namespace
