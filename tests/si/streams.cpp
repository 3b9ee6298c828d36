/*
 * Builds small transport streams from hand-made table sections and turns them into the JSON
 * documents the tests check. The builders append sections to a Mux, which packetizes them in call
 * order, so the order of the add calls is the order in which the scanner meets the tables. The
 * identifiers tie a stream together: the PAT gives the PMT PIDs, and service and transport stream
 * numbers recur in the SDT, NIT, BAT and event tables. documentOf pushes the finished bytes
 * through a scanner, and member then cuts one value out of the resulting text by counting
 * brackets.
 */
#include "streams.h"

namespace sitest {

using namespace tsbuild;

Mux sampleMux() {
    Mux m;
    // The PAT has to come first, because a PMT is ignored until a PAT has assigned its PID.
    // Program 0 is no service but names the NIT PID.
    m.add(0x0000, pat(0x0101, 1, {{0, 0x0010}, {0x0011, 0x0100}, {0x0012, 0x0200}, {0x0013, 0x0300}}));
    m.add(0x0100, pmt(0x0011, 0x0101, 0,
                      {{0x1B, 0x0101, {}},
                       {0x03, 0x0102, iso639("deu")},
                       {0x06, 0x0103, cat({iso639("eng", 3), ac3()})},
                       {0x06, 0x0104, subtitling({{"deu", 0x10, 1, 2}, {"eng", 0x20, 3, 4}})},
                       {0x06, 0x0105, teletext({{"deu", 1, 0, 0x88}, {"fra", 2, 1, 0x50}})}}));
    // These components belong to service 0x0012; the SDT entry and the PAT must use the same
    // number for the document to join them.
    m.add(0x0200, pmt(0x0012, 0x0201, 0,
                      {{0x24, 0x0201, {}},
                       {0x0F, 0x0202, cat({iso639("fra"), supplementaryAudio(true, 1)})},
                       {0x05, 0x0203, descriptor(0x66, {0x01, 0x06})},
                       {0x99, 0x0204, {}}}));
    m.add(0x0300, pmt(0x0013, 0x0301, 0, {{0x04, 0x0301, {}}}));
    // The first two CA descriptors are identical. Since the CAT reader lists each pair of system
    // and PID once, three descriptors yield two entries.
    m.add(0x0001, catSection(0, cat({caDescriptor(0x0B00, 0x1500), caDescriptor(0x0B00, 0x1500),
                                       caDescriptor(0x1234, 0x1501)})));
    // The transport stream id equals the one in the PAT, and the three services are its three
    // programs. The last name selects UTF-8 with 0x15 and then has the lead byte 0xC3 followed by
    // "(", which is no continuation byte, so it exercises malformed text.
    m.add(0x0011, sdt(0x0101, 0x2000, 0,
                      {{.sid = 0x0011, .descriptors = serviceDescriptor(0x19, "Korvane", "Eins HD")},
                       {.sid = 0x0012, .eitSchedule = true, .eitPresentFollowing = false,
                        .freeCa = true, .descriptors = cat({serviceDescriptor(0x1F, "Korvane", "Zwei"),
                                                            linkage(0x0102, 0x2000, 0x0021, 0x05)})},
                       {.sid = 0x0013, .eitPresentFollowing = false,
                        .descriptors = serviceDescriptor(0x02, "", "\x15Radio \xc3(")}}));
    // The final false makes this an SDT for another transport stream. Its service 0x0021 is the
    // one the linkage of service 0x0012 points to, so the three identifiers must stay equal in
    // both places.
    m.add(0x0011, sdt(0x0102, 0x2000, 3, {{.sid = 0x0021, .descriptors = serviceDescriptor(0x01, "P", "Other")}},
                      false));
    // Offsets are minutes from UTC: the first region goes from +60 to +120 one hour after the
    // sample time, while the second has negative offsets and a change time of 0.
    m.add(0x0014, tot(kSampleTime, localTimeOffset({{"DEU", 0, 60, kSampleTime + 3600, 120},
                                                    {"GBR", 2, -30, 0, -90}})));
    return m;
}

// The scanner lives for one call, so documents share no state and one Mux can be scanned
// repeatedly with different options. eitMode goes to the scanner, whereas options take effect when
// the document is built.
std::string documentOf(const Mux& mux, si::DocumentOptions options, bool eitMode) {
    si::Scanner scanner(eitMode);
    scanner.feed(mux.bytes().data(), mux.bytes().size());
    return si::buildDocument(scanner, options);
}

// Scans forward from the key while tracking bracket depth and strings. In {"a":[1,2],"b":3} the
// key a gives [1,2], since the comma inside sits at depth 1, and b gives 3. The first textual
// match wins at whatever nesting level, and the colon must follow the key directly. A missing key
// gives an empty result, while an empty string value keeps its two quotes.
std::string member(const std::string& json, const std::string& key) {
    // The quotes are part of the search, so looking for id does not stop at sid.
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    // Skips the key, its two quotes and the colon: in {"b":3} the match is at 1 and the value
    // starts at 1 + 1 + 3 = 5.
    size_t start = at + key.size() + 3;
    int depth = 0;
    bool inString = false;
    for (size_t i = start; i < json.size(); ++i) {
        char c = json[i];
        if (inString) {
            // Steps over the escaped character too; otherwise an escaped quote would end the
            // string early and later brackets would be miscounted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
            // At depth 0 this bracket closes the object or array around the value, so it stays out
            // of the result.
            if (depth == 0) return json.substr(start, i - start);
            --depth;
        } else if (c == ',' && depth == 0) {
            return json.substr(start, i - start);
        }
        // Reached at depth 0 with a closing bracket just after the decrement above, so the bracket
        // ends the value itself and is included.
        if (depth == 0 && (c == ']' || c == '}')) return json.substr(start, i + 1 - start);
    }
    return json.substr(start);
}

}  // namespace sitest

namespace sitest {

using namespace tsbuild;

Mux dvbtMux() {
    Mux m;
    m.add(0x0000, pat(0x0401, 2, {{0, 0x0010}, {0x0101, 0x0100}, {0x0102, 0x0200}}));
    m.add(0x0100, pmt(0x0101, 0x0101, 0, {{0x1B, 0x0101, {}}, {0x03, 0x0102, iso639("eng")}}));
    // The third component signals applications, which makes the scanner want PID 0x0205. This PMT
    // must therefore precede the AIT added on that PID below.
    m.add(0x0200, pmt(0x0102, 0x0201, 0,
                      {{0x24, 0x0201, {}}, {0x0F, 0x0202, iso639("eng")}, {0x05, 0x0205, applicationSignalling()}}));
    m.add(0x0011, sdt(0x0401, 0x233A, 1,
                      {{.sid = 0x0101, .descriptors = serviceDescriptor(0x16, "Korvane", "One")},
                       {.sid = 0x0102, .eitSchedule = true, .descriptors = serviceDescriptor(0x1F, "Korvane", "Two UHD")}}));
    // The cell ids and frequencies match the cell list and frequency list in the NIT below;
    // 474000000 Hz here is 474000 there.
    Bytes t2 = t2Delivery({.plpId = 0, .t2SystemId = 0x4001, .bandwidthIndex = 0,
                           .cells = {{.cellId = 0x0011, .frequenciesHz = {474000000}},
                                     {.cellId = 0x0012, .frequenciesHz = {490000000}}}});
    // The delivery descriptor stores its frequency in units of 10 Hz in 32 bits, so this product
    // fills the field with ones; the ull suffix keeps the multiplication from wrapping. Each
    // private data specifier stands before the channel lists because it governs the private
    // descriptors after it. Service 0x0102 gets number 2 from one list and 52 from the other.
    m.add(0x0010, nit(0x3001, 4, cat({networkName("Korvane DVB-T"), linkage(0x0401, 0x233A, 0x0101, 0x04)}),
                      {{0x0401, 0x233A,
                        cat({terrestrialDelivery(0xFFFFFFFFull * 10), t2, frequencyList(3, {474000, 490000}),
                             cellList({{.cellId = 0x0011, .latitude = 9362, .longitude = -91}, {.cellId = 0x0012}}),
                             serviceList({{0x0101, 0x16}, {0x0102, 0x1F}}),
                             targetRegion("GBR", {{"", 3, 1, 2, 300}}), privateDataSpecifier(0x233A),
                             logicalChannels({{0x0101, 1}, {0x0102, 2}}), logicalChannels({{0x0102, 52}}, 0x88)})},
                       {0x0402, 0x233A,
                        cat({terrestrialDelivery(498000000, 1), logicalChannels({{0x0201, 3, false}})})}}));
    // The BAT shares PID 0x0011 with the SDT and is told apart by its table id.
    m.add(0x0011, bat(0x0042, 1, cat({bouquetName("Regional"), linkage(0x0402, 0x233A, 0x0201, 0x0A)}),
                      {{0x0401, 0x233A, cat({serviceList({{0x0101, 0x16}}), privateDataSpecifier(0x02),
                                             regionalChannels(0x0007, {{.sid = 0x0101, .number = 101},
                                                                       {.sid = 0x0102, .number = 102}})})}}));
    m.add(0x0205, ait(0x0010, 0, broadbandTransport("http://hbbtv.example/"),
                      {{0x0000001A, 0x0001, 1,
                        cat({applicationName("eng", "Guide"), simpleApplicationLocation("start.html")})}}));
    // Section 0 holds the present event and section 1 the following one. The first starts 600
    // seconds before the sample time and lasts 1800, so it ends at +1200, exactly where the second
    // begins.
    m.add(0x0012, eit(0x4E, 0x0101, 0x0401, 0x233A, 3,
                      {{0x0A01, kSampleTime - 600, 1800, 4, false,
                        cat({shortEvent("eng", "News", "Headlines"), contentDescriptor({0x20})})}},
                      {.sectionNumber = 0, .lastSectionNumber = 1}));
    m.add(0x0012, eit(0x4E, 0x0101, 0x0401, 0x233A, 3,
                      {{0x0A02, kSampleTime + 1200, 3600, 1, false, shortEvent("eng", "Film", "")}},
                      {.sectionNumber = 1, .lastSectionNumber = 1}));
    m.add(0x0012, eit(0x50, 0x0102, 0x0401, 0x233A, 0,
                      {{0x0B01, kSampleTime, 5400, 1, false,
                        cat({shortEvent("eng", "Drama", "Episode 3"),
                             extendedEvent(0, 0, "eng", {{"Cast", "A. Actor"}}, "A long description."),
                             contentDescriptor({0x10, 0x15}), parentalRatings({{"GBR", 0x09}}),
                             contentIdentifier({{0x31, "/ep/3"}, {0x32, "/series/1"}})})}}));
    m.add(0x0014, tdt(kSampleTime));
    return m;
}

Mux atscMux() {
    // GPS time runs ahead of UTC by the leap seconds, 18 here. The system time table below carries
    // the same 18, so a reader can subtract it and get back to kSampleTime.
    constexpr uint32_t kGps = uint32_t(kSampleTime - kGpsEpoch + 18);
    Mux m;
    m.add(0x0000, pat(0x0808, 0, {{3, 0x0030}, {4, 0x0040}}));
    m.add(0x0030, pmt(3, 0x0031, 0, {{0x02, 0x0031, {}}, {0x81, 0x0034, iso639("eng")}}));
    m.add(0x0040, pmt(4, 0x0041, 0, {{0x81, 0x0044, iso639("spa")}}));
    // The guide table says which PID carries each table type, so the events on 0x1D00 and the
    // texts on 0x1E00 are placed according to it.
    m.add(0x1FFB, mgt(0, {{0x0000, 0x1FFB}, {0x0100, 0x1D00}, {0x0200, 0x1E00}}));
    // The program number joins a channel to its PMT, and the source id joins it to its events and
    // texts.
    VirtualChannel tv{.name = u"KVN", .major = 7, .minor = 1, .program = 3, .sourceId = 0x0010};
    // The name is seven UTF-16 units long, which fills the fixed name field completely.
    VirtualChannel radio{.name = u"KVN R\u00e1d", .major = 7, .minor = 2, .program = 4, .accessControlled = true,
                         .serviceType = 3, .sourceId = 0x0011};
    // Program 5 is in no PAT entry and source 0x0012 has no events, so this hidden channel exists
    // in the channel table alone.
    VirtualChannel hidden{.name = u"TEST", .major = 7, .minor = 99, .program = 5, .hidden = true, .sourceId = 0x0012};
    m.add(0x1FFB, vct(0x0808, 0, {tv, radio, hidden}));
    m.add(0x1FFB, stt(kGps, 18));
    Bytes twoLanguages = multipleString({{"spa", {{0, 0, bytes("Noticias")}}}, {"eng", {{0, 0, bytes("News")}}}});
    // The first segment is compressed and gets skipped by the decoder, leaving "Music" from the
    // plain segment after it.
    Bytes compressedTitle = multipleString({{"eng", {{1, 0, {0x8C, 0x41}}, {0, 0, bytes("Music")}}}});
    m.add(0x1D00, atscEit(0x0010, 0, {{1, kGps, 1800, 1, twoLanguages}, {2, kGps + 1800, 3600, 1, atscText("eng", "Film")}}));
    m.add(0x1D00, atscEit(0x0011, 0, {{1, kGps, 7200, 0, compressedTitle}}));
    // The text id combines source 0x0010 with event 1. Both parts matter, since source 0x0011 also
    // has an event 1.
    m.add(0x1E00, ett(eventEtmId(0x0010, 1), 0, atscText("eng", "Tonight's stories.")));
    return m;
}

Mux satelliteMux() {
    Mux m;
    // Without a program 0 entry the NIT is looked for on its default PID, 0x0010, which the
    // sections below use.
    m.add(0x0000, pat(0x044D, 0, {{0x2B66, 0x0100}}));
    m.add(0x0100, pmt(0x2B66, 0x0101, 0, {{0x1B, 0x0101, {}}, {0x06, 0x0102, cat({iso639("deu"), eac3()})}}));
    m.add(0x0001, catSection(0, caDescriptor(0x1830, 0x0200)));
    m.add(0x0011, sdt(0x044D, 0x0001, 0,
                      {{.sid = 0x2B66, .freeCa = true, .descriptors = serviceDescriptor(0x19, "Sat", "Sat HD")}}));
    m.add(0x0011, sdt(0x044E, 0x0001, 0, {{.sid = 0x2B70, .descriptors = serviceDescriptor(0x01, "Sat", "Other")}}, false));
    // Symbol rates count units of 100 symbols per second, so 220000 means 22 million; orbital
    // position 192 means 19.2 degrees.
    SatelliteDelivery s2{.freqKHz = 11493750, .orbitalTenths = 192, .polarization = 0, .rolloff = 0, .s2 = true,
                         .modulation = 2, .symbolRate = 220000, .fec = 2};
    S2xDelivery s2x{.freqKHz = 11523250, .orbitalTenths = 192, .polarization = 1, .multipleInputStreams = true,
                    .rolloff = 4, .symbolRate = 330000, .inputStreamId = 3};
    m.add(0x0010, nit(0x0001, 2, networkName("Sat Net"),
                      {{0x044D, 0x0001, cat({satelliteDelivery(s2), s2Delivery({.multipleInputStreams = true, .inputStreamId = 1}),
                                             serviceList({{0x2B66, 0x19}})})},
                       {0x044E, 0x0001, s2xDelivery(s2x)}}));
    SatelliteDelivery other{.freqKHz = 10832000, .orbitalTenths = 130, .polarization = 0, .symbolRate = 275000, .fec = 5};
    // This is section 0 of two and its partner is not added, so network 0x0002 remains incomplete,
    // in contrast to network 0x0003 with its single section.
    m.add(0x0010, nit(0x0002, 0, networkName("Other West"),
                      {{0x0010, 0x0002, satelliteDelivery({.freqKHz = 12188000, .orbitalTenths = 300, .east = false,
                                                           .polarization = 1, .symbolRate = 275000, .fec = 3})}},
                      false, {.sectionNumber = 0, .lastSectionNumber = 1}));
    m.add(0x0010, nit(0x0003, 0, cat({networkName("Other East"), linkage(0x0020, 0x0003, 0x0001, 0x04)}),
                      {{0x0020, 0x0003, satelliteDelivery(other)}}, false));
    m.add(0x0011, bat(0x0100, 0, bouquetName("Sat Bouquet"),
                      {{0x044D, 0x0001, cat({serviceList({{0x2B66, 0x19}}), privateDataSpecifier(0x46534154),
                                             regionNumberedChannels({{.sid = 0x2B66, .numbers = {{101, 1}, {201, 2}}}})})},
                       {0x044E, 0x0001, {}}}));
    return m;
}

}  // namespace sitest
