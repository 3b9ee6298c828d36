// A scan as the desktop application runs it: multiplexes made by the stream
// builder, described by the real korvane-si, and their documents handed to
// a real korvane-core for tuning plans, a late network table and the
// channel list.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core_process.h"
#include "text_diff.h"
#include "json/value.h"
#include "json/writer.h"
#include "tsbuild.h"

namespace {

using namespace tsbuild;

constexpr uint16_t kOnid = 0x233A;
constexpr uint16_t kNetwork = 0x3001;
constexpr uint16_t kTsidA = 0x0401;
constexpr uint16_t kTsidB = 0x0402;
constexpr uint16_t kBouquet = 0x0042;
constexpr uint16_t kRegion = 7;

class Stream {
public:
    Stream& add(uint16_t pid, const Bytes& section) {
        append(data_, packetizeSection(pid, cc_[pid], section));
        return *this;
    }
    std::string text() const { return std::string(data_.begin(), data_.end()); }

private:
    Bytes data_;
    std::map<uint16_t, uint8_t> cc_;
};

// The network table both multiplexes carry: A as DVB-T2 (PLP 1) at 474 MHz,
// B as DVB-T at 498 MHz, 7 MHz wide, also on 506 MHz; channel numbers for
// the services of both.
Bytes networkTable() {
    Bytes t2 = t2Delivery({.plpId = 1, .t2SystemId = 0x4001, .cells = {{.cellId = 1, .frequenciesHz = {474000000}}}});
    return nit(kNetwork, 1, networkName("Scan Net"),
               {{kTsidA, kOnid, cat({t2, privateDataSpecifier(0x233A), logicalChannels({{0x0101, 1}, {0x0102, 2}})})},
                {kTsidB, kOnid,
                 cat({terrestrialDelivery(498000000, 1), frequencyList(3, {498000, 506000}),
                      privateDataSpecifier(0x233A), logicalChannels({{0x0201, 701}, {0x0203, 3}})})}});
}

// Multiplex A: a standard-definition service and an HD one with an HbbTV
// application, and a bouquet that numbers the first one by region.
Stream muxA(bool withNetworkTables) {
    Stream s;
    s.add(0x0000, pat(kTsidA, 0, {{0, 0x0010}, {0x0101, 0x0100}, {0x0102, 0x0200}}));
    s.add(0x0100, pmt(0x0101, 0x0101, 0, {{0x1B, 0x0101, {}}, {0x03, 0x0102, iso639("eng")}}));
    s.add(0x0200, pmt(0x0102, 0x0201, 0,
                      {{0x24, 0x0201, {}}, {0x0F, 0x0202, iso639("eng")}, {0x05, 0x0205, applicationSignalling()}}));
    s.add(0x0205, ait(0x0010, 0, broadbandTransport("http://app.example/"),
                      {{0x0000001A, 1, 1, cat({applicationName("eng", "Guide"), simpleApplicationLocation("a.html")})}}));
    s.add(0x0011, sdt(kTsidA, kOnid, 0,
                      {{.sid = 0x0101, .descriptors = serviceDescriptor(0x16, "Korvane", "One")},
                       {.sid = 0x0102, .descriptors = serviceDescriptor(0x19, "Korvane", "Two HD")}}));
    if (withNetworkTables) {
        s.add(0x0010, networkTable());
        s.add(0x0011, bat(kBouquet, 0, bouquetName("Regional"),
                          {{kTsidA, kOnid, cat({privateDataSpecifier(0x02),
                                                regionalChannels(kRegion, {{.sid = 0x0101, .number = 101}})})}}));
    }
    return s;
}

// Multiplex B: radio, data and an MPEG-2 television service.
Stream muxB() {
    Stream s;
    s.add(0x0000, pat(kTsidB, 0, {{0, 0x0010}, {0x0201, 0x0300}, {0x0202, 0x0400}, {0x0203, 0x0500}}));
    s.add(0x0300, pmt(0x0201, 0x0301, 0, {{0x04, 0x0301, iso639("eng")}}));
    s.add(0x0400, pmt(0x0202, 0x1FFF, 0, {{0x05, 0x0401, {}}}));
    s.add(0x0500, pmt(0x0203, 0x0501, 0, {{0x02, 0x0501, {}}, {0x04, 0x0502, iso639("fra")}}));
    s.add(0x0011, sdt(kTsidB, kOnid, 0,
                      {{.sid = 0x0201, .descriptors = serviceDescriptor(0x02, "Korvane", "Radio")},
                       {.sid = 0x0202, .descriptors = serviceDescriptor(0x0C, "Korvane", "Data")},
                       {.sid = 0x0203, .freeCa = true, .descriptors = serviceDescriptor(0x01, "Korvane", "Three")}}));
    s.add(0x0010, networkTable());
    return s;
}

// The document of the real korvane-si, which must have seen a PAT.
std::string describe(const Stream& stream, const std::vector<std::string>& options = {}) {
    tools::ignoreSigpipe();
    std::vector<std::string> argv{kvtest::programPath("korvane-si")};
    argv.insert(argv.end(), options.begin(), options.end());
    tools::Process p = tools::Process::spawn(argv);
    p.write(stream.text());
    p.closeStdin();
    std::string doc = p.readAll(20000);
    EXPECT_EQ(p.wait(20000), 0);
    if (!doc.empty() && doc.back() == '\n') doc.pop_back();
    return doc;
}

std::string compact(const json::Value& v) {
    json::Writer w;
    w.value(v);
    return w.text();
}

const std::string kFirstTuning = R"({"system":"dvbt","freqKHz":474000,"bandwidthMHz":8})";

TEST(EndToEnd, ScanOfATerrestrialNetwork) {
    const std::string docA = describe(muxA(true), {"--nit"});
    const std::string docB = describe(muxB(), {"--nit"});
    json::Value a = json::parse(docA);
    ASSERT_EQ(a.get("mux").get("transports").array.size(), 2u) << docA;

    kvtest::CoreClient core;

    // Tuning plans for every transport of the first multiplex's network.
    std::string plans;
    for (const json::Value& t : a.get("mux").get("transports").array)
        plans += core.ok("scanNitPlan", R"({"first":)" + kFirstTuning + R"(,"transport":)" + compact(t) +
                                            R"(,"systems":["dvbt","dvbt2"]})") + "\n";
    EXPECT_EQ(plans,
              R"({"tuning":{"bandwidthMHz":8,"freqKHz":474000,"plpId":1,"system":"dvbt2"},"alts":[]})"
              "\n"
              R"({"tuning":{"bandwidthMHz":7,"freqKHz":498000,"system":"dvbt"},"alts":[)"
              R"({"bandwidthMHz":7,"freqKHz":506000,"system":"dvbt"}]})"
              "\n");
    const std::string tuningB = R"({"bandwidthMHz":7,"freqKHz":498000,"system":"dvbt"})";

    // The channel list of both multiplexes, with the regional bouquet; A is
    // found a second time (on another frequency) and counts once.
    const std::string found = "[{\"si\":" + docA + ",\"tuning\":" + kFirstTuning + "},{\"si\":" + docB +
                              ",\"tuning\":" + tuningB + "},{\"si\":" + docA + R"(,"tuning":{"system":"dvbt"}}])";
    const std::string tuningA = R"({"bandwidthMHz":8,"freqKHz":474000,"plpId":1,"system":"dvbt2"})";
    auto service = [](const std::string& number, const std::string& name, bool hd, int sid, bool radio,
                      bool scrambled, int lcn, int tsid, int type, const std::string& video, const std::string& audio,
                      const std::string& interactive, const std::string& tuning) {
        return R"({"number":")" + number + R"(","name":")" + name + R"(","provider":"Korvane","hd":)" +
               (hd ? "true" : "false") + R"(,"serviceId":)" + std::to_string(sid) + R"(,"radio":)" +
               (radio ? "true" : "false") + R"(,"scrambled":)" + (scrambled ? "true" : "false") + R"(,"lcn":)" +
               std::to_string(lcn) + R"(,"onid":)" + std::to_string(kOnid) + R"(,"tsid":)" + std::to_string(tsid) +
               R"(,"networkId":12289,"serviceType":)" + std::to_string(type) + R"(,"videoCodec":")" + video +
               R"(","audioCodec":")" + audio + "\"" + (interactive.empty() ? "" : R"(,"interactive":)" + interactive) +
               R"(,"tuning":)" + tuning + "}";
    };
    const std::string expected =
        R"({"services":[)" +
        service("101", "One", false, 0x0101, false, false, 101, kTsidA, 0x16, "h264", "mp2", "", tuningA) + "," +
        service("2", "Two HD", true, 0x0102, false, false, 2, kTsidA, 0x19, "hevc", "aac", R"(["hbbtv"])", tuningA) +
        "," + service("701", "Radio", false, 0x0201, true, false, 701, kTsidB, 0x02, "", "mp2", "", tuningB) + "," +
        service("3", "Three", false, 0x0203, false, true, 3, kTsidB, 0x01, "mpeg2", "mp2", "", tuningB) + "]}";
    EXPECT_TRUE(scantest::sameText(
        core.ok("scanCollect", R"({"found":)" + found + R"(,"bouquet":{"bouquetId":66,"region":7}})"), expected));

    // Without the bouquet the network's numbers stand.
    std::string plain = core.ok("scanCollect", R"({"found":)" + found + "}");
    EXPECT_NE(plain.find(R"({"number":"1","name":"One")"), std::string::npos) << plain;

    // A first run that ended before the network tables, merged with a
    // later run, collects the same channel numbers.
    const std::string early = describe(muxA(false));
    json::Value merged = json::parse(core.ok("scanLateNit", R"({"first":)" + early + R"(,"late":)" + docA + "}"));
    EXPECT_TRUE(merged.get("changed").boolean);
    EXPECT_EQ(compact(merged.get("result").get("mux").get("transports")), compact(a.get("mux").get("transports")));
    EXPECT_EQ(compact(merged.get("result").get("lcns")), compact(a.get("lcns")));
    EXPECT_EQ(merged.get("result").get("mux").get("networkName").string, "Scan Net");
    std::string collected = core.ok("scanCollect", R"({"found":[{"si":)" + compact(merged.get("result")) +
                                                       R"(,"tuning":)" + kFirstTuning + "}]}");
    EXPECT_NE(collected.find(R"({"number":"1","name":"One")"), std::string::npos) << collected;
    EXPECT_NE(collected.find(R"({"number":"2","name":"Two HD")"), std::string::npos) << collected;

    // The same document against itself changes nothing.
    EXPECT_EQ(core.ok("scanLateNit", R"({"first":)" + docB + R"(,"late":)" + docA + "}").substr(0, 27),
              R"({"changed":false,"result":{)");
    EXPECT_EQ(core.finish(), 0);
}

}  // namespace
