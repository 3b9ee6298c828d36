// Network and bouquet tables: delivery systems in the document's units, the
// other descriptors of a transport entry, channel numbers, completeness,
// other networks, bouquets, routing and linkages.
#include <gtest/gtest.h>

#include "json_diff.h"
#include "streams.h"
#include "tables.h"

namespace {

using namespace tsbuild;
using sitest::documentOf;
using sitest::member;

// Checks how NIT and BAT sections become transports, channel numbers, other networks, bouquets and
// linkages. Tests of the output put sections into a Mux and compare one member of the finished
// document; tests of the inner state pass single sections to si::onSection through this helper and
// look at SiState directly. The result tells whether the section was taken in, so a repeat gives
// false. State builds up across calls, which is why the table-driven tests start a new SiState for
// each case, while the multi-section tests keep one on purpose and depend on the order of their
// calls.
bool feed(si::SiState& st, uint16_t pid, const Bytes& s) { return si::onSection(st, pid, s.data(), s.size()); }

// The document's transport array for one NIT-actual entry with these descriptors.
std::string transportsOf(const Bytes& descriptors) {
    // The NIT alone is enough for a transports array; no PAT or SDT is needed. The ids 1 and 2 are
    // the ones kHead expects.
    sitest::Mux m;
    m.add(0x0010, nit(0x3000, 0, {}, {{1, 2, descriptors}}));
    return member(documentOf(m), "transports");
}

// The start shared by the expected arrays. It leaves the array and the object open, so each case's
// json has to end them with "}]".
const std::string kHead = R"([{"tsid":1,"onid":2,)";

TEST(Network, SatelliteDeliverySystems) {
    // Symbol rates are given in units of 100 symbols per second, so 275000 prints as 27500
    // ksymbol/s, and 68755 below as 6875.5, which shows that the half is not rounded away. Orbital
    // 192 in tenths of a degree prints as "19.2E".
    SatelliteDelivery astra{.freqKHz = 11727250, .orbitalTenths = 192, .symbolRate = 275000, .fec = 3};
    SatelliteDelivery s2{.freqKHz = 10714250, .orbitalTenths = 300, .east = false, .polarization = 1, .rolloff = 2,
                         .s2 = true, .modulation = 2, .symbolRate = 68755, .fec = 9};
    SatelliteDelivery s2NoRolloff = s2;
    // Value 3 stands for no roll-off, so the key must vanish instead of showing a number;
    // polarization 3 prints as "R".
    s2NoRolloff.rolloff = 3;
    s2NoRolloff.fec = 12;
    s2NoRolloff.polarization = 3;
    // This descriptor yields neither modulation nor fec in the document, so the cases that hold it
    // alone expect those keys to be absent. Roll-off 5 prints as 0.1.
    S2xDelivery s2x{.freqKHz = 11494000, .orbitalTenths = 130, .polarization = 2, .multipleInputStreams = true,
                    .rolloff = 5, .symbolRate = 300000, .inputStreamId = 9};
    S2xDelivery s2xScrambled = s2x;
    // With the selector set, a scrambling index is present too, and the fields behind it must
    // still be read from the right place. Without multiple input streams there is no isi key.
    s2xScrambled.scramblingSelector = true;
    s2xScrambled.rolloff = 3;  // no value
    s2xScrambled.multipleInputStreams = false;
    struct Case {
        const char* name;
        Bytes descriptors;
        std::string json;
    } cases[] = {
        {"DVB-S", satelliteDelivery(astra),
         R"("system":"dvbs","freqKHz":11727250,"symbolRateKsps":27500,"polarization":"H","modulation":"qpsk",)"
         R"("fec":"3/4","rolloff":0.35,"orbital":"19.2E"}])"},
        {"DVB-S2 west, 0.20, a half ksymbol", satelliteDelivery(s2),
         R"("system":"dvbs2","freqKHz":10714250,"symbolRateKsps":6875.5,"polarization":"V","modulation":"8psk",)"
         R"("fec":"9/10","rolloff":0.2,"orbital":"30.0W"}])"},
        {"DVB-S2 roll-off 3 has no value, FEC 12 is auto", satelliteDelivery(s2NoRolloff),
         R"("system":"dvbs2","freqKHz":10714250,"symbolRateKsps":6875.5,"polarization":"R","modulation":"8psk",)"
         R"("fec":"auto","orbital":"30.0W"}])"},
        {"S2 input stream", cat({satelliteDelivery(s2), s2Delivery({.multipleInputStreams = true, .inputStreamId = 4})}),
         R"("system":"dvbs2","freqKHz":10714250,"symbolRateKsps":6875.5,"polarization":"V","modulation":"8psk",)"
         R"("fec":"9/10","rolloff":0.2,"orbital":"30.0W","isi":4}])"},
        {"S2 input stream after a scrambling index",
         cat({satelliteDelivery(astra), s2Delivery({.scramblingSelector = true, .scramblingIndex = 0x1234,
                                                    .multipleInputStreams = true, .inputStreamId = 200})}),
         R"("system":"dvbs","freqKHz":11727250,"symbolRateKsps":27500,"polarization":"H","modulation":"qpsk",)"
         R"("fec":"3/4","rolloff":0.35,"orbital":"19.2E","isi":200}])"},
        {"S2X alone", s2xDelivery(s2x),
         R"("system":"dvbs2","freqKHz":11494000,"symbolRateKsps":30000,"polarization":"L","rolloff":0.1,)"
         R"("orbital":"13.0E","isi":9,"s2x":true}])"},
        {"S2X with a scrambling index, roll-off without value", s2xDelivery(s2xScrambled),
         R"("system":"dvbs2","freqKHz":11494000,"symbolRateKsps":30000,"polarization":"L","orbital":"13.0E",)"
         R"("s2x":true}])"},
        {"S2X first keeps dvbs2 under a DVB-S descriptor", cat({s2xDelivery(s2x), satelliteDelivery(astra)}),
         R"("system":"dvbs2","freqKHz":11727250,"symbolRateKsps":27500,"polarization":"H","modulation":"qpsk",)"
         R"("fec":"3/4","rolloff":0.35,"orbital":"19.2E","isi":9,"s2x":true}])"},
        {"S2X after DVB-S leaves the transponder alone", cat({satelliteDelivery(astra), s2xDelivery(s2x)}),
         R"("system":"dvbs2","freqKHz":11727250,"symbolRateKsps":27500,"polarization":"H","modulation":"qpsk",)"
         R"("fec":"3/4","rolloff":0.35,"orbital":"19.2E","isi":9,"s2x":true}])"},
    };
    // The two cases with S2X and DVB-S together expect the same result in either order: frequency
    // 11727250, symbol rate, modulation and fec come from the satellite descriptor, not 11494000
    // from the S2X one, while "dvbs2", isi 9 and s2x come from S2X. A parser that simply let the
    // last descriptor win would fail one of them.
    for (const Case& c : cases) EXPECT_EQ(transportsOf(c.descriptors), kHead + c.json) << c.name;
}

TEST(Network, CableAndTerrestrialDeliverySystems) {
    // Cell frequencies are in Hz and print in kHz, so 506000000 becomes 506000. Only the first
    // cell's frequency is used; the second cell is there to show that 514000 does not replace it.
    // Bandwidth index 5 prints as 1.
    Bytes t2Cell = t2Delivery({.plpId = 3, .t2SystemId = 0x8001, .bandwidthIndex = 5,
                               .cells = {{.cellId = 1, .frequenciesHz = {506000000}}, {.cellId = 2, .frequenciesHz = {514000000}}}});
    // With slicing a cell has a loop of frequencies instead of a single one. The expected 530000
    // is the first of that loop; 538000 and the subcell's 546000 do not appear.
    Bytes t2Tfs = t2Delivery({.plpId = 0, .t2SystemId = 1, .bandwidthIndex = 1, .tfs = true,
                              .cells = {{.cellId = 1, .frequenciesHz = {530000000, 538000000},
                                         .subcells = {{1, 546000000}}}}});
    // Bandwidth and cells belong to the extended part, so without it the bandwidth key is absent
    // and the frequency stays 0.
    Bytes t2Short = t2Delivery({.plpId = 1, .t2SystemId = 2, .extended = false});
    struct Case {
        const char* name;
        Bytes descriptors;
        std::string json;
    } cases[] = {
        {"DVB-C", cableDelivery({.freqKHz = 346000, .modulation = 5, .symbolRate = 69000}),
         R"("system":"dvbc","freqKHz":346000,"symbolRateKsps":6900,"modulation":"qam256","fec":"auto"}])"},
        {"DVB-C unknown modulation", cableDelivery({.freqKHz = 113250, .modulation = 7, .symbolRate = 68750, .fec = 2}),
         R"("system":"dvbc","freqKHz":113250,"symbolRateKsps":6875,"modulation":"auto","fec":"2/3"}])"},
        {"DVB-T 7 MHz", terrestrialDelivery(474000000, 1),
         R"("system":"dvbt","freqKHz":474000,"bandwidthMHz":7}])"},
        {"DVB-T2 frequency from its first cell", cat({terrestrialDelivery(0xFFFFFFFFull * 10, 0), t2Cell}),
         R"("system":"dvbt2","freqKHz":506000,"bandwidthMHz":1,"plpId":3,"t2SystemId":32769}])"},
        {"T2 before the terrestrial descriptor keeps dvbt2", cat({t2Cell, terrestrialDelivery(474000000, 2)}),
         R"("system":"dvbt2","freqKHz":474000,"bandwidthMHz":6,"plpId":3,"t2SystemId":32769}])"},
        {"T2 with time-frequency slicing uses the first of the loop", t2Tfs,
         R"("system":"dvbt2","freqKHz":530000,"bandwidthMHz":7,"plpId":0,"t2SystemId":1}])"},
        {"T2 without the extended part", t2Short,
         R"("system":"dvbt2","freqKHz":0,"plpId":1,"t2SystemId":2}])"},
        {"DVB-C2", c2Delivery({.plpId = 1, .dataSliceId = 2, .frequencyHz = 330000000, .tuningFrequencyType = 1,
                               .symbolDuration = 1}),
         R"("system":"dvbc2","freqKHz":330000,"c2":{"plpId":1,"dataSliceId":2,"tuningFreqKHz":330000,)"
         R"("tuningFreqType":1,"bandwidthMHz":6}}])"},
        {"C2 without a bandwidth, after a cable descriptor",
         cat({cableDelivery({.freqKHz = 346000, .modulation = 3, .symbolRate = 69000}),
              c2Delivery({.plpId = 0, .dataSliceId = 7, .frequencyHz = 354000000, .symbolDuration = 2})}),
         R"("system":"dvbc","freqKHz":346000,"symbolRateKsps":6900,"modulation":"qam64","fec":"auto",)"
         R"("c2":{"plpId":0,"dataSliceId":7,"tuningFreqKHz":354000,"tuningFreqType":0}}])"},
    };
    // In both cases that mix T2 and terrestrial descriptors the later one's bandwidth is printed:
    // 1 when T2 comes last, 6 when the terrestrial one does. A C2 descriptor after a cable one
    // changes neither the system nor the main frequency 346000; its own 354000 shows only inside
    // the c2 object.
    for (const Case& c : cases) EXPECT_EQ(transportsOf(c.descriptors), kHead + c.json) << c.name;
}

TEST(Network, FrequencyCellServiceAndRegionLists) {
    // The descriptor counts in units of 10 Hz, and the field with all bits set means that no
    // frequency is given, hence the factor 10.
    Bytes noFrequency = terrestrialDelivery(0xFFFFFFFFull * 10, 0);
    struct Case {
        const char* name;
        Bytes descriptors;
        std::string json;
    } cases[] = {
        {"terrestrial list: the main frequency and a repeat are not alternatives",
         cat({terrestrialDelivery(474000000, 0), frequencyList(3, {474000, 482000, 482000, 490000})}),
         R"("system":"dvbt","freqKHz":474000,"bandwidthMHz":8,"altFreqKHz":[482000,490000]}])"},
        {"the list gives the frequency when nothing else does", cat({noFrequency, frequencyList(3, {498000})}),
         R"("system":"dvbt","freqKHz":498000,"bandwidthMHz":8}])"},
        {"satellite coding", frequencyList(1, {11727250, 12000000}),
         R"("system":"","freqKHz":11727250,"altFreqKHz":[12000000]}])"},
        {"cable coding, zero skipped", frequencyList(2, {0, 346000, 354000}),
         R"("system":"","freqKHz":346000,"altFreqKHz":[354000]}])"},
        {"coding 0 is ignored", frequencyList(0, {474000}), R"("system":"","freqKHz":0}])"},
        {"cells with and without a position",
         cellList({{.cellId = 5, .latitude = 0x2000, .longitude = -0x1000, .subcells = 2},
                   {.cellId = 6},
                   {.cellId = 7, .extentLatitude = 1},
                   {.cellId = 8, .latitude = 12345, .longitude = 1}}),
         R"("system":"","freqKHz":0,"cells":[{"cellId":5,"lat":22.5,"lon":-22.5},{"cellId":6},)"
         R"({"cellId":7,"lat":0,"lon":0},{"cellId":8,"lat":33.9066,"lon":0.00549316}]}])"},
        {"service list", serviceList({{0x0101, 0x19}, {0x0102, 0x02}}),
         R"("system":"","freqKHz":0,"services":[{"sid":257,"type":25},{"sid":258,"type":2}]}])"},
        {"target regions of every depth, each once",
         cat({targetRegion("GBR", {{"", 3, 1, 2, 300}, {"FRA", 1, 9}, {"", 0}, {"", 2, 4, 5}, {"FRA", 1, 9}}),
              extensionDescriptor(0x09, bytes("DEU"))}),
         R"("system":"","freqKHz":0,"targetRegions":["GBR/1/2/300","FRA/9","GBR","GBR/4/5","DEU"]}])"},
    };
    // A list entry becomes the main frequency only if none is known yet: {0, 346000, 354000} skips
    // the zero, takes 346000 and leaves 354000 as the alternative. Latitudes scale by 90/32768 and
    // longitudes by 180/32768, so 0x2000 (8192) gives 22.5 and -0x1000 gives -22.5. Cell 6 is all
    // zero and has no position, but an extent alone, as in cell 7, makes 0/0 a real one. A region
    // without its own country takes the descriptor's, even right after an entry that named FRA.
    for (const Case& c : cases) EXPECT_EQ(transportsOf(c.descriptors), kHead + c.json) << c.name;
}

TEST(Network, TruncatedDescriptorsAreCounted) {
    // The length byte is changed along with the size, so the loop around the descriptor still adds
    // up and only its body is too short. A cut that left the old length would test the other case,
    // a descriptor running past its loop.
    auto cut = [](Bytes d, size_t length) {  // the descriptor with a shorter body
        d.resize(2 + length);
        d[1] = uint8_t(length);
        return d;
    };
    Bytes sat = satelliteDelivery({.freqKHz = 11727250, .orbitalTenths = 192, .symbolRate = 275000});
    Bytes t2 = t2Delivery({.plpId = 1, .t2SystemId = 2, .cells = {{.cellId = 1, .frequenciesHz = {506000000}}}});
    Bytes region = targetRegion("GBR", {{"", 3, 1, 2, 300}});
    struct Case {
        const char* name;
        Bytes descriptors;
        // One damaged descriptor counts once. The frequency list cut to 6 bytes holds its coding
        // byte, one whole 4-byte entry and 1 stray byte; the cell cut to 12 has its 10-byte header
        // and 2 of the 8 subcell bytes; the service list cut to 4 has one 3-byte entry and 1 left
        // over.
        uint64_t truncated;
    } cases[] = {
        {"whole descriptors", cat({sat, t2, region, serviceList({{1, 1}})}), 0},
        {"satellite of 10 bytes", cut(sat, 10), 1},
        {"cable of 4 bytes", cut(cableDelivery({.freqKHz = 346000}), 4), 1},
        {"terrestrial of 7 bytes", cut(terrestrialDelivery(474000000), 7), 1},
        {"terrestrial of 3 bytes", cut(terrestrialDelivery(474000000), 3), 1},
        {"private data specifier of 3 bytes", cut(privateDataSpecifier(0x28), 3), 1},
        {"service list of 4 bytes", cut(serviceList({{1, 1}, {2, 1}}), 4), 1},
        {"frequency list with a stray byte", cut(frequencyList(3, {474000, 482000}), 6), 1},
        {"cell cut in its subcells", cut(cellList({{.cellId = 1, .subcells = 1}}), 12), 1},
        {"cell cut in its header", cut(cellList({{.cellId = 1}, {.cellId = 2}}), 15), 1},
        {"empty S2", descriptor(0x79, {}), 1},
        {"S2 without its input stream", descriptor(0x79, {0x40}), 1},
        {"T2 of 2 bytes", cut(t2, 2), 1},
        {"T2 cell cut", cut(t2, 9), 1},
        {"target region of 3 bytes", cut(region, 3), 1},
        {"target region entry cut", cut(region, 7), 1},
        {"C2 of 7 bytes", cut(c2Delivery({}), 7), 1},
        {"S2X of 13 bytes", cut(s2xDelivery({}), 13), 1},
        {"channel numbers with a stray byte", cut(logicalChannels({{1, 1}, {2, 2}}), 5), 1},
        {"descriptor past the loop", Bytes{0x41, 0x09, 0x00, 0x01, 0x01}, 1},
    };
    for (const Case& c : cases) {
        // The counter adds up over sections, so each case needs its own state.
        si::SiState st;
        feed(st, 0x0010, nit(0x3000, 0, {}, {{1, 2, c.descriptors}}));
        EXPECT_EQ(st.truncatedDescriptors, c.truncated) << c.name;
    }

    // Loops of the section itself: a transport entry and a transport loop
    // that run past their ends, and a short linkage in the network loop.
    Bytes entryPastLoop = nit(0x3000, 0, {}, {{1, 2, serviceList({{1, 1}})}});
    entryPastLoop[17] += 1;  // transport_descriptors_length
    // Byte 11 is the low half of the loop length; one more than the entry's 6 bytes reaches past
    // the end of the payload.
    Bytes loopPastSection = nit(0x3000, 0, {}, {{1, 2, {}}});
    loopPastSection[11] += 1;  // transport_stream_loop_length
    // The fixed part of a linkage takes 7 bytes: three 16-bit ids and the type. Six are one short.
    Bytes shortLinkage = nit(0x3000, 0, descriptor(0x4A, {1, 2, 3, 4, 5, 6}), {});
    for (const Bytes* s : {&entryPastLoop, &loopPastSection, &shortLinkage}) {
        si::SiState st;
        Bytes sealed = *s;
        // Changing a length byte makes the old CRC wrong. The last 4 bytes are dropped and
        // everything after the 8 header bytes is wrapped in a new section.
        sealed.resize(sealed.size() - 4);
        sealed = section(sealed[0], 0x3000, 0, Bytes(sealed.begin() + 8, sealed.end()), {.privateIndicator = true});
        feed(st, 0x0010, sealed);
        EXPECT_EQ(st.truncatedDescriptors, 1u);
        // Damage inside a loop is counted but does not keep the section from completing its table.
        EXPECT_TRUE(st.nitComplete);
    }
}

TEST(Network, LogicalChannelNumbersOfTheActualNetwork) {
    // 0x3C05 tells the two readings apart: its low 10 bits are 5, while all 14 bits give 0x3C05
    // itself. Service 2 carries the hidden flag, so visibility is checked along with the number.
    std::vector<ChannelNumber> wide{{1, 0x3C05}, {2, 7, false}};
    struct Case {
        const char* name;
        Bytes descriptors;
        // Service id to number and visibility. An empty map means that the descriptor must be
        // ignored under that specifier.
        std::map<uint16_t, std::pair<int32_t, bool>> lcns;
    } cases[] = {
        {"no specifier: 10 bits", logicalChannels(wide), {{1, {5, true}}, {2, {7, false}}}},
        {"EACEM: 10 bits", cat({privateDataSpecifier(0x28), logicalChannels(wide)}), {{1, {5, true}}, {2, {7, false}}}},
        {"NorDig: 14 bits", cat({privateDataSpecifier(0x29), logicalChannels(wide)}), {{1, {0x3C05, true}}, {2, {7, false}}}},
        {"NorDig HD simulcast is not understood", cat({privateDataSpecifier(0x29), logicalChannels(wide, 0x88)}), {}},
        {"0x3201 standard numbers", cat({privateDataSpecifier(0x3201), logicalChannels(wide)}), {{1, {5, true}}, {2, {7, false}}}},
        {"0x3201 HD simulcast is not understood", cat({privateDataSpecifier(0x3201), logicalChannels(wide, 0x88)}), {}},
        {"0x233A HD simulcast", cat({privateDataSpecifier(0x233A), logicalChannels(wide, 0x88)}), {{1, {5, true}}, {2, {7, false}}}},
        {"unknown specifier", cat({privateDataSpecifier(0x12345678), logicalChannels(wide)}), {}},
        {"HD simulcast wins after", cat({logicalChannels({{1, 5}, {2, 6}}), logicalChannels({{1, 105}}, 0x88)}),
         {{1, {105, true}}, {2, {6, true}}}},
        {"HD simulcast wins before", cat({logicalChannels({{1, 105}}, 0x88), logicalChannels({{1, 5}, {2, 6}})}),
         {{1, {105, true}}, {2, {6, true}}}},
        {"specifier reset by a short one", cat({privateDataSpecifier(0x29), descriptor(0x5F, {0}), logicalChannels(wide)}),
         {{1, {5, true}}, {2, {7, false}}}},
    };
    // A private data specifier governs the descriptors behind it, so its place in the loop
    // matters. A number from the 0x88 list replaces the plain one whichever comes first, but only
    // for the services it names: service 1 gets 105 and service 2 keeps 6. A specifier too short
    // to read drops the one before it, so the 14-bit reading ends and 0x3C05 is 5 again.
    for (const Case& c : cases) {
        si::SiState st;
        feed(st, 0x0010, nit(0x3000, 0, {}, {{0x0101, 0x2000, c.descriptors}}));
        std::map<uint16_t, std::pair<int32_t, bool>> got;
        // The key is network id, then transport id. Indexing makes an empty entry when nothing was
        // stored, which is what the cases with an empty map compare with.
        for (const auto& [sid, e] : st.nitLcns[{0x2000, 0x0101}]) got[sid] = {e.lcn, e.visible};
        EXPECT_EQ(got, c.lcns) << c.name;
    }

    // Applied to the services of the actual stream, whichever of PAT, NIT and SDT
    // comes first (P PAT, N NIT actual, O NIT other, S SDT actual); another
    // network's numbers are not.
    for (std::string order : {"PNOS", "PSNO", "NOSP", "SNOP"}) {
        sitest::Mux m;
        Bytes patActual = pat(0x0101, 0, {{1, 0x100}, {2, 0x200}});
        // Service 9 is in neither PAT nor SDT, and transport 0x0102 is another stream. Both belong
        // in the lcns list but must not create a service.
        Bytes nitActual = nit(0x3000, 0, {}, {{0x0101, 0x2000, logicalChannels({{1, 11}, {2, 12, false}, {9, 19}})},
                                               {0x0102, 0x2000, logicalChannels({{1, 21}})}});
        // Gives service 1 the number 99, which must show up nowhere, even when this section comes
        // after the actual one.
        Bytes nitOther = nit(0x3001, 0, {}, {{0x0101, 0x2000, logicalChannels({{1, 99}})}}, false);
        Bytes sdtActual = sdt(0x0101, 0x2000, 0, {{.sid = 1, .descriptors = {}}, {.sid = 2, .descriptors = {}}});
        for (char table : order) {
            if (table == 'P') m.add(0x0000, patActual);
            if (table == 'N') m.add(0x0010, nitActual);
            if (table == 'O') m.add(0x0010, nitOther);
            if (table == 'S') m.add(0x0011, sdtActual);
        }
        SCOPED_TRACE(order);
        std::string doc = documentOf(m);
        EXPECT_NE(doc.find(R"("sid":1,"name":"","provider":"","type":0,"typeName":"other","lcn":11,)"), std::string::npos)
            << doc;
        // A hidden service still gets its number; that it is hidden is told only by visible in the
        // lcns list.
        EXPECT_NE(doc.find(R"("sid":2,"name":"","provider":"","type":0,"typeName":"other","lcn":12,)"), std::string::npos)
            << doc;
        EXPECT_SAME_JSON(member(doc, "lcns"),
                  R"([{"onid":8192,"tsid":257,"sid":1,"lcn":11,"visible":true},)"
                  R"({"onid":8192,"tsid":257,"sid":2,"lcn":12,"visible":false},)"
                  R"({"onid":8192,"tsid":257,"sid":9,"lcn":19,"visible":true},)"
                  R"({"onid":8192,"tsid":258,"sid":1,"lcn":21,"visible":true}])");
    }
}

TEST(Network, MultiSectionCompletenessAndOtherNetworks) {
    si::SiState st;
    // An empty PAT and SDT are enough to complete everything but the NIT, so the checks below
    // depend on the NIT alone.
    feed(st, 0x0000, pat(0x0101, 0, {}));
    feed(st, 0x0011, sdt(0x0101, 0x2000, 0, {}));
    // One section of a network table with a single transport. The frequency follows from the
    // transport id, 482 MHz for 1 and 490 MHz for 2, so no two entries are alike, and the name
    // holds the network id in decimal: 0x3000 is "Net 12288".
    auto part = [](uint16_t network, uint8_t version, uint8_t number, uint8_t last, uint16_t tsid, bool actual = true,
                   const Bytes& extra = {}) {
        return nit(network, version, cat({networkName("Net " + std::to_string(network)), extra}),
                   {{tsid, 0x2000, terrestrialDelivery(474000000 + tsid * 8000000ull)}}, actual,
                   {.sectionNumber = number, .lastSectionNumber = last});
    };
    Bytes stray = descriptor(0x4A, {0, 1, 2});  // a linkage too short: one truncation
    EXPECT_TRUE(feed(st, 0x0010, part(0x3000, 0, 0, 1, 1, true, stray)));
    EXPECT_EQ(st.networkId, 0x3000);
    EXPECT_FALSE(st.nitComplete);
    // The second argument says whether the NIT counts. One of two sections has arrived, so only
    // the question without it is answered with true.
    EXPECT_TRUE(si::isComplete(st, false));
    EXPECT_FALSE(si::isComplete(st, true));
    // This section lacks the stray linkage of the first one and is still refused: a repeat is
    // known by its version and section number, not by its bytes.
    EXPECT_FALSE(feed(st, 0x0010, part(0x3000, 0, 0, 1, 1)));  // already stored
    EXPECT_TRUE(feed(st, 0x0010, part(0x3000, 0, 1, 1, 2)));
    EXPECT_TRUE(st.nitComplete);
    EXPECT_TRUE(si::isComplete(st, true));
    EXPECT_EQ(st.transports.size(), 2u);
    EXPECT_EQ(st.networkName, "Net 12288");
    EXPECT_EQ(st.truncatedDescriptors, 1u);  // section 0 was read again, but counted once

    // A new version starts over.
    EXPECT_TRUE(feed(st, 0x0010, part(0x3000, 1, 1, 1, 3)));
    EXPECT_FALSE(st.nitComplete);
    EXPECT_EQ(st.transports.size(), 1u);

    // Other networks, complete or not; one that names the actual network is ignored.
    EXPECT_TRUE(feed(st, 0x0010, part(0x3001, 0, 0, 1, 11, false)));
    EXPECT_FALSE(st.otherNetworks.at(0x3001).complete);
    EXPECT_TRUE(feed(st, 0x0010, part(0x3001, 0, 1, 1, 12, false)));
    EXPECT_TRUE(st.otherNetworks.at(0x3001).complete);
    EXPECT_EQ(st.otherNetworks.at(0x3001).transports.size(), 2u);
    EXPECT_EQ(st.otherNetworks.at(0x3001).name, "Net 12289");
    // Network 0x3000 is the actual one at this point, so a table that calls it other is refused
    // and leaves no entry behind.
    EXPECT_FALSE(feed(st, 0x0010, part(0x3000, 0, 0, 0, 13, false)));
    EXPECT_EQ(st.otherNetworks.count(0x3000), 0u);

    // The actual network changes to what was another one: that one is no longer other.
    EXPECT_TRUE(feed(st, 0x0010, part(0x3001, 0, 0, 0, 21)));
    EXPECT_EQ(st.networkId, 0x3001);
    EXPECT_EQ(st.otherNetworks.count(0x3001), 0u);
    EXPECT_TRUE(st.nitComplete);
    EXPECT_EQ(st.transports.size(), 1u);
}

TEST(Network, RoutingByPidAndTable) {
    Bytes actual = nit(0x3000, 0, networkName("A"), {});
    Bytes other = nit(0x3001, 0, networkName("O"), {}, false);
    Bytes bouquet = bat(0x0042, 0, bouquetName("B"), {});
    struct Case {
        const char* name;
        uint16_t pid;
        Bytes section;
        bool nitActual;
        bool otherNetwork;
        bool bouquet;
    } cases[] = {
        {"NIT actual on the NIT PID", 0x0010, actual, true, false, false},
        {"NIT actual on 0x0F00", 0x0F00, actual, true, false, false},
        {"NIT other on 0x0F00", 0x0F00, other, false, true, false},
        {"NIT actual on the SDT PID", 0x0011, actual, false, false, false},
        {"BAT on the SDT PID", 0x0011, bouquet, false, false, true},
        {"BAT on 0x0F01", 0x0F01, bouquet, false, false, true},
        {"BAT on the NIT PID", 0x0010, bouquet, false, false, false},
    };
    // Each row is compared for all three outcomes, so it also proves that a section is not taken
    // for another kind of table. NITs count on 0x0010 and 0x0F00, BATs on 0x0011 and 0x0F01; the
    // same section on the other PID must leave the state untouched.
    for (const Case& c : cases) {
        si::SiState st;
        feed(st, c.pid, c.section);
        EXPECT_EQ(st.nitActualSeen, c.nitActual) << c.name;
        EXPECT_EQ(st.networkName == "A", c.nitActual) << c.name;
        EXPECT_EQ(st.otherNetworks.count(0x3001) == 1, c.otherNetwork) << c.name;
        EXPECT_EQ(st.bouquets.count(0x0042) == 1, c.bouquet) << c.name;
    }

    // A NIT actual of another network on 0x0F00 is the actual network's table,
    // as it would be on the NIT PID: it replaces the one before.
    si::SiState st;
    feed(st, 0x0010, actual);
    feed(st, 0x0F00, nit(0x3002, 0, networkName("C"), {}));
    EXPECT_EQ(st.networkId, 0x3002);
    EXPECT_EQ(st.networkName, "C");
    EXPECT_TRUE(st.otherNetworks.empty());
}

TEST(Network, BouquetsWithRegionalChannelNumbers) {
    si::SiState st;
    // Section 0 of 2. Two entries must leave no trace in the result: the 0x88 list with 999, and
    // service 6, whose number 0xFFFF means that it has none.
    Bytes first = bat(0x1001, 0, cat({bouquetName("Bouquet"), linkage(1, 2, 3, 4)}),
                      {{0x0101, 0x2000, cat({serviceList({{1, 1}, {2, 1}}), privateDataSpecifier(0x28),
                                             logicalChannels({{1, 101}, {2, 102, false}}),
                                             logicalChannels({{1, 999}}, 0x88)})},
                       {0x0102, 0x2000, cat({privateDataSpecifier(0x02),
                                             regionalChannels(0x0011, {{.sid = 5, .number = 105},
                                                                       {.sid = 6, .number = 0xFFFF},
                                                                       {.sid = 7, .number = 107}})})}},
                      {.sectionNumber = 0, .lastSectionNumber = 1});
    // The second transport changes specifier midway. The region-numbered list is read under the
    // first one and gives service 8 two numbers; the regional list behind 0x28 is not understood
    // there, so service 9 gets none.
    Bytes second = bat(0x1001, 0, {},
                       {{0x0101, 0x2000, serviceList({{3, 2}})},
                        {0x0103, 0x2000, cat({privateDataSpecifier(0x46534154),
                                              regionNumberedChannels({{.sid = 8, .numbers = {{108, 1}, {208, 2}}}}),
                                              privateDataSpecifier(0x28), regionalChannels(1, {{.sid = 9, .number = 9}})})}},
                       {.sectionNumber = 1, .lastSectionNumber = 1});
    EXPECT_TRUE(feed(st, 0x0011, first));
    EXPECT_FALSE(st.bouquets.at(0x1001).complete);
    EXPECT_FALSE(feed(st, 0x0011, first));
    EXPECT_TRUE(feed(st, 0x0011, second));
    const si::SiBouquet& b = st.bouquets.at(0x1001);
    EXPECT_TRUE(b.complete);
    EXPECT_EQ(b.name, "Bouquet");
    ASSERT_EQ(b.transports.size(), 3u);  // 0x0101 once, with the services of both sections
    EXPECT_EQ(b.transports[0].services.size(), 3u);
    // A flat copy of an entry that can be compared as a whole. Region is -1 for a number without
    // one; visible is 1, 0, or -1 where the descriptor carries no such flag.
    struct Lcn {
        uint16_t tsid, sid;
        int32_t lcn, region, visible;
        bool operator==(const Lcn&) const = default;
    };
    std::vector<Lcn> got;
    for (const si::SiLcn& l : b.lcns) {
        EXPECT_EQ(l.onid, 0x2000);
        got.push_back({l.tsid, l.serviceId, l.lcn, l.region, l.visible});
    }
    // The order counts too: transports as they arrived over both sections, then services, then
    // regions.
    EXPECT_EQ(got, (std::vector<Lcn>{{0x0101, 1, 101, -1, 1},
                                     {0x0101, 2, 102, -1, 0},
                                     {0x0102, 5, 105, 0x11, -1},
                                     {0x0102, 7, 107, 0x11, -1},
                                     {0x0103, 8, 108, 1, -1},
                                     {0x0103, 8, 208, 2, -1}}));
    // Bouquet numbers must stay apart from those of the network, which are applied to services.
    EXPECT_TRUE(st.nitLcns.empty());
    // Lists skipped for their specifier, and 0xFFFF, are valid input and don't count as truncated.
    EXPECT_EQ(st.truncatedDescriptors, 0u);

    // A new version replaces the bouquet.
    EXPECT_TRUE(feed(st, 0x0011, bat(0x1001, 1, bouquetName("New"), {})));
    EXPECT_TRUE(st.bouquets.at(0x1001).complete);
    EXPECT_TRUE(st.bouquets.at(0x1001).lcns.empty());
    EXPECT_TRUE(st.bouquets.at(0x1001).linkages.empty());
}

TEST(Network, LinkagesInOrderWithoutDuplicates) {
    sitest::Mux m;
    // The third linkage repeats the first and has to be dropped. The arguments are transport,
    // network, service and type.
    m.add(0x0010, nit(0x3000, 0, cat({linkage(0x0005, 0x2000, 0x0001, 0x04), linkage(0x0001, 0x2000, 0x0001, 0x04),
                                      linkage(0x0005, 0x2000, 0x0001, 0x04), linkage(0x0001, 0x1000, 0x0009, 0x09)}),
                      {{1, 0x2000, linkage(0x0007, 0x2000, 7, 0x04)}}));  // transport loop: not a linkage
    // Linkages of another network's NIT are listed as "nit" too, together with those of the actual
    // one.
    m.add(0x0010, nit(0x3001, 0, linkage(0x0003, 0x2000, 0x0001, 0x02), {}, false));
    m.add(0x0011, bat(0x0042, 0, cat({linkage(0x0001, 0x2000, 0x0001, 0x04)}), {}));
    m.add(0x0011, sdt(0x0101, 0x2000, 0, {{.sid = 1, .descriptors = linkage(0x0001, 0x2000, 0x0001, 0x04)}}));
    // Sorted by source, then type, then the ids: type 9 comes after type 4 although its onid 4096
    // is lower than 8192. The same target from bat, nit and sdt stays three entries, because the
    // source is part of what makes a duplicate.
    EXPECT_SAME_JSON(member(documentOf(m), "linkages"),
              R"([{"from":"bat","type":4,"onid":8192,"tsid":1,"sid":1},)"
              R"({"from":"nit","type":2,"onid":8192,"tsid":3,"sid":1},)"
              R"({"from":"nit","type":4,"onid":8192,"tsid":1,"sid":1},)"
              R"({"from":"nit","type":4,"onid":8192,"tsid":5,"sid":1},)"
              R"({"from":"nit","type":9,"onid":4096,"tsid":1,"sid":9},)"
              R"({"from":"sdt","type":4,"onid":8192,"tsid":1,"sid":1}])");
}

}  // namespace
