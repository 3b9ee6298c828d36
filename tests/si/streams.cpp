#include "streams.h"

namespace sitest {

using namespace tsbuild;

Mux sampleMux() {
    Mux m;
    m.add(0x0000, pat(0x0101, 1, {{0, 0x0010}, {0x0011, 0x0100}, {0x0012, 0x0200}, {0x0013, 0x0300}}));
    m.add(0x0100, pmt(0x0011, 0x0101, 0,
                      {{0x1B, 0x0101, {}},
                       {0x03, 0x0102, iso639("deu")},
                       {0x06, 0x0103, cat({iso639("eng", 3), ac3()})},
                       {0x06, 0x0104, subtitling({{"deu", 0x10, 1, 2}, {"eng", 0x20, 3, 4}})},
                       {0x06, 0x0105, teletext({{"deu", 1, 0, 0x88}, {"fra", 2, 1, 0x50}})}}));
    m.add(0x0200, pmt(0x0012, 0x0201, 0,
                      {{0x24, 0x0201, {}},
                       {0x0F, 0x0202, cat({iso639("fra"), supplementaryAudio(true, 1)})},
                       {0x05, 0x0203, descriptor(0x66, {0x01, 0x06})},
                       {0x99, 0x0204, {}}}));
    m.add(0x0300, pmt(0x0013, 0x0301, 0, {{0x04, 0x0301, {}}}));
    m.add(0x0001, catSection(0, cat({caDescriptor(0x0B00, 0x1500), caDescriptor(0x0B00, 0x1500),
                                       caDescriptor(0x1234, 0x1501)})));
    m.add(0x0011, sdt(0x0101, 0x2000, 0,
                      {{.sid = 0x0011, .descriptors = serviceDescriptor(0x19, "Korvane", "Eins HD")},
                       {.sid = 0x0012, .eitSchedule = true, .eitPresentFollowing = false,
                        .freeCa = true, .descriptors = cat({serviceDescriptor(0x1F, "Korvane", "Zwei"),
                                                            linkage(0x0102, 0x2000, 0x0021, 0x05)})},
                       {.sid = 0x0013, .eitPresentFollowing = false,
                        .descriptors = serviceDescriptor(0x02, "", "\x15Radio \xc3(")}}));
    m.add(0x0011, sdt(0x0102, 0x2000, 3, {{.sid = 0x0021, .descriptors = serviceDescriptor(0x01, "P", "Other")}},
                      false));
    m.add(0x0014, tot(kSampleTime, localTimeOffset({{"DEU", 0, 60, kSampleTime + 3600, 120},
                                                    {"GBR", 2, -30, 0, -90}})));
    return m;
}

std::string documentOf(const Mux& mux, si::DocumentOptions options, bool eitMode) {
    si::Scanner scanner(eitMode);
    scanner.feed(mux.bytes().data(), mux.bytes().size());
    return si::buildDocument(scanner, options);
}

std::string member(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 3;
    int depth = 0;
    bool inString = false;
    for (size_t i = start; i < json.size(); ++i) {
        char c = json[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
            if (depth == 0) return json.substr(start, i - start);
            --depth;
        } else if (c == ',' && depth == 0) {
            return json.substr(start, i - start);
        }
        if (depth == 0 && (c == ']' || c == '}')) return json.substr(start, i + 1 - start);
    }
    return json.substr(start);
}

}  // namespace sitest
