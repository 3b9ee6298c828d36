/*
 * Checks how scanCollect turns found multiplexes into one channel list, and how the byte limits of
 * scanCollect and scanNitPlan refuse large results. service() and found() paste together request
 * JSON, and the Collect tests send it through the verb and compare the reply. The ResultSize tests
 * skip the verb and call the core::scan writers directly, so that they can pass limits of their
 * own. The last test goes through the verbs again, with the limits those apply, and also watches
 * the memory of the process.
 */
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "rpc/verb_error.h"
#include "scan/collect.h"
#include "scan/nit_plan.h"
#include "scan_fixture.h"

namespace {

// Nothing is escaped here, so a name must already be valid inside a JSON string. `extra` is raw
// members without a leading comma; it goes last, so it can add "lcn", "streams" or "apps" but
// should not repeat the three members written here.
std::string service(int sid, const std::string& name, int type, const std::string& extra = "") {
    return R"({"sid":)" + std::to_string(sid) + R"(,"name":")" + name + R"(","type":)" + std::to_string(type) +
           (extra.empty() ? "" : "," + extra) + "}";
}

// One found element: a multiplex with its services and tuning; `mux` and
// `si` add members to the mux object and to the document.
std::string found(int onid, int tsid, const std::vector<std::string>& services, const std::string& tuning,
                  const std::string& mux = "", const std::string& si = "") {
    // The services are joined as raw text and not checked. A test can therefore pass "7" as a
    // service that is not an object, or one string that already holds many services separated by
    // commas.
    std::string list;
    for (const std::string& s : services) list += (list.empty() ? "" : ",") + s;
    // `mux` lands inside the mux object after its services, while `si` lands beside that object.
    // Hence "bouquets" and "transports" are passed as `mux`, and "lcns" as `si`.
    return R"({"si":{"mux":{"onid":)" + std::to_string(onid) + R"(,"tsid":)" + std::to_string(tsid) +
           R"(,"networkId":77,"services":[)" + list + "]" + (mux.empty() ? "" : "," + mux) + "}" +
           (si.empty() ? "" : "," + si) + R"(},"tuning":)" + tuning + "}";
}

// The ordinary tuning of these tests. Its members are in a different order from the expected
// replies, where they come out sorted by name.
const std::string kDvbt = R"({"system":"dvbt","freqKHz":474000,"bandwidthMHz":8})";

class Collect : public scantest::ScanVerbs {
protected:
    // Elements and bouquet are raw JSON, so elements such as "5" or "null" can stand among the
    // real ones. An empty bouquet leaves the member out of the request altogether, which is not
    // the same as sending an empty object.
    json::Value collect(const std::vector<std::string>& elements, const std::string& bouquet = "") {
        std::string list;
        for (const std::string& e : elements) list += (list.empty() ? "" : ",") + e;
        return parsed("scanCollect",
                      R"({"found":[)" + list + "]" + (bouquet.empty() ? "" : R"(,"bouquet":)" + bouquet) + "}");
    }
    // "number/lcn" of every listed service, in order.
    std::string numbers(const std::vector<std::string>& elements, const std::string& bouquet = "") {
        // The two halves may differ: 7.1/30 is a service shown as 7.1 whose lcn is 30, and 5/-1
        // one without a channel number, shown under its service id.
        std::string out;
        const json::Value r = collect(elements, bouquet);
        for (const json::Value& s : r.get("services").array)
            out += (out.empty() ? "" : " ") + s.get("number").string + "/" + std::to_string(int(s.get("lcn").number));
        return out;
    }
};

TEST_F(Collect, OneServiceAsWritten) {
    // The first video stream has an empty codec and is passed over, so h264 from the later one is
    // reported. Of the two audio streams with a codec, the first one, aac, wins over ac3.
    std::string text = result(
        "scanCollect",
        R"({"found":[)" +
            found(1, 2,
                  {service(0x101, "One HD", 0x19,
                           R"("provider":"Korvane","lcn":3,"scrambled":true,"streams":[{"kind":"video","codec":""},)"
                           R"({"kind":"audio","codec":"aac"},{"kind":"video","codec":"h264"},{"kind":"audio","codec":"ac3"}])")},
                  R"({"system":"dvbt","freqKHz":474000.5,"bandwidthMHz":8})") +
            "]}");
    // The hexadecimal inputs come back in decimal: service id 0x101 as 257 and type 0x19 as 25,
    // which also sets hd. The frequency 474000.5 is echoed as the whole number 474000.
    EXPECT_SAME_JSON(text, R"({"services":[{"number":"3","name":"One HD","provider":"Korvane","hd":true,"serviceId":257,)"
                    R"("radio":false,"scrambled":true,"lcn":3,"onid":1,"tsid":2,"networkId":77,"serviceType":25,)"
                    R"("videoCodec":"h264","audioCodec":"aac","tuning":{"bandwidthMHz":8,"freqKHz":474000,)"
                    R"("system":"dvbt"}}]})");
}

TEST_F(Collect, WhichServicesAreListed) {
    // The first element mixes services that must be listed with ones that must be dropped: data
    // and other types, an empty name, a name that is not a string, a missing or negative type, a
    // repeated service id and an entry that is not an object. The elements "5" and "null" at the
    // end must be skipped without failing the request.
    json::Value r = collect(
        {found(1, 2,
               {service(1, "TV", 0x01), service(2, "Radio", 0x02), service(3, "Data", 0x0C), service(4, "", 0x01),
                service(5, "AAC radio", 0x0A), service(6, "SD", 0x16), service(7, "MPEG-2 HD", 0x11),
                service(8, "HEVC", 0x1F), service(9, "UHD", 0x20), service(10, "Other", 0x03),
                R"({"sid":11,"name":"No type"})", R"({"sid":12,"type":1,"name":5})", service(1, "Repeat", 0x01),
                service(13, "Negative", -14), "7"},
               kDvbt),
         // The same multiplex again: nothing of it counts.
         found(1, 2, {service(20, "Late", 0x01)}, R"({"system":"dvbt","freqKHz":482000})"),
         // Same service id in another multiplex is another service.
         found(1, 3, {service(1, "TV", 0x01)}, kDvbt), "5", "null"});
    // Each service becomes name/type/flag, with nothing after the last slash for a plain
    // television service. One comparison thus covers selection, order and both flags.
    std::string listed;
    for (const json::Value& s : r.get("services").array)
        listed += s.get("name").string + "/" + std::to_string(int(s.get("serviceType").number)) + "/" +
                  (s.get("hd").boolean ? "hd" : "") + (s.get("radio").boolean ? "radio" : "") + " ";
    // TV/1 stands at both ends because service id 1 occurs in multiplex 1/2 and in 1/3. "Repeat"
    // is missing because it reuses id 1 within the same multiplex.
    EXPECT_EQ(listed, "TV/1/ Radio/2/radio AAC radio/10/radio SD/22/ MPEG-2 HD/17/hd HEVC/31/hd UHD/32/hd TV/1/ ");
    // The repeated multiplex was given at 482000, so this also shows that its tuning did not
    // replace that of the first element.
    for (const json::Value& s : r.get("services").array)
        EXPECT_EQ(s.get("tuning").get("freqKHz").number, 474000) << s.get("name").string;
}

TEST_F(Collect, ChannelNumbers) {
    // Service 1 is numbered twice, to show that 12 stands and 99 is ignored. Service 3 has an
    // entry, 14, that must lose to its own lcn 5, and the entry of service 6 has no lcn at all.
    const std::string nitLcns =
        R"("lcns":[{"onid":1,"tsid":2,"sid":1,"lcn":12},{"onid":1,"tsid":2,"sid":1,"lcn":99},)"
        R"({"onid":1,"tsid":2,"sid":2,"lcn":13},{"onid":1,"tsid":2,"sid":3,"lcn":14},{"onid":1,"tsid":2,"sid":6}])";
    // Service 2 has a plain entry 9 and an entry 7 for region 3, so the chosen region decides
    // between them. Service 3 is numbered only for region 4, which no case chooses, so it keeps
    // its own 5.
    const std::string bouquets =
        R"("bouquets":[{"bouquetId":5,"lcns":[{"onid":1,"tsid":2,"sid":1,"lcn":101},)"
        R"({"onid":1,"tsid":2,"sid":2,"lcn":9},{"onid":1,"tsid":2,"sid":2,"lcn":7,"region":3},)"
        R"({"onid":1,"tsid":2,"sid":3,"lcn":8,"region":4},{"onid":1,"tsid":2,"sid":4,"lcn":0}]},)"
        R"({"bouquetId":6,"lcns":[{"onid":1,"tsid":2,"sid":5,"lcn":600}]}])";
    // An own lcn of -1 counts as none, and service 1 takes a number from the tables. An own lcn of
    // 0 is kept, but the number shown is then the service id, as in 4/0. A major number beats the
    // lcn in what is shown: major 7 and minor 1 give 7.1, major 7.9 alone gives 7.0, and a
    // negative major is ignored.
    const std::vector<std::string> elements = {
        found(1, 2,
              {service(1, "A", 1, R"("lcn":-1)"), service(2, "B", 1), service(3, "C", 1, R"("lcn":5)"),
               service(4, "D", 1, R"("lcn":0)"), service(5, "E", 1), service(6, "F", 1, R"("lcn":0)"),
               service(7, "ATSC", 1, R"("lcn":30,"major":7,"minor":1)"), service(8, "Major only", 1, R"("major":7.9)"),
               service(9, "Negative major", 1, R"("major":-1,"minor":2)")},
              kDvbt, bouquets, nitLcns)};
    struct Case {
        std::string name, bouquet, numbers;
    } cases[] = {
        {"no bouquet: the network's numbers fill in where the service has none, the first entry wins", "",
         "12/12 13/13 5/5 4/0 5/-1 6/0 7.1/30 7.0/-1 9/-1"},
        {"a bouquet without region: its plain entries win over everything", R"({"bouquetId":5})",
         "101/101 9/9 5/5 4/0 5/-1 6/0 7.1/30 7.0/-1 9/-1"},
        {"the chosen region beats a plain entry; another region is ignored", R"({"bouquetId":5,"region":3})",
         "101/101 7/7 5/5 4/0 5/-1 6/0 7.1/30 7.0/-1 9/-1"},
        {"another bouquet", R"({"bouquetId":6,"region":3})", "12/12 13/13 5/5 4/0 600/600 6/0 7.1/30 7.0/-1 9/-1"},
        {"a bouquet object without id chooses none", R"({"region":3})",
         "12/12 13/13 5/5 4/0 5/-1 6/0 7.1/30 7.0/-1 9/-1"},
    };
    // Every case reads the same elements and changes only the chosen bouquet, so a difference
    // between two expected strings comes from that choice alone.
    for (const Case& c : cases) EXPECT_EQ(numbers(elements, c.bouquet), c.numbers) << c.name;

    // Bouquets and network numbers of every multiplex count, also for
    // services of a multiplex scanned earlier.
    EXPECT_EQ(numbers({found(1, 2, {service(1, "A", 1)}, kDvbt),
                       found(1, 3, {}, kDvbt, R"("bouquets":[{"bouquetId":5,"lcns":[{"onid":1,"tsid":2,"sid":1,"lcn":44}]}])",
                             R"("lcns":[{"onid":1,"tsid":2,"sid":1,"lcn":33}])")}),
              "33/33");
    // The same elements as above, now with the bouquet chosen: its 44 beats the network's 33,
    // although both tables came with the second multiplex.
    EXPECT_EQ(numbers({found(1, 2, {service(1, "A", 1)}, kDvbt),
                       found(1, 3, {}, kDvbt, R"("bouquets":[{"bouquetId":5,"lcns":[{"onid":1,"tsid":2,"sid":1,"lcn":44}]}])",
                             R"("lcns":[{"onid":1,"tsid":2,"sid":1,"lcn":33}])")},
                      R"({"bouquetId":5})"),
              "44/44");
}

// The expected arrays are in alphabetical order whatever the order of the input: opentv, bml and
// atsc3 plus an MHEG stream come back as atsc3, bml, mheg5, opentv.
TEST_F(Collect, InteractiveKinds) {
    struct Case {
        std::string name, extra, interactive;  // "" when the member must be absent
    } cases[] = {
        {"AIT applications", R"("streams":[{"kind":"ait"}],"apps":[{"appType":16},{"appType":1}])", R"(["hbbtv","mhp"])"},
        {"every application type", R"("streams":[{"kind":"ait"}],"apps":[{"appType":10},{"appType":2},{"appType":3},{}])",
         R"(["ginga","mhp","other"])"},
        {"applications without an AIT stream", R"("streams":[{"kind":"video"}],"apps":[{"appType":16}])", ""},
        {"MHEG-5 and listed kinds, unknown ones dropped",
         R"("streams":[{"kind":"data","mheg":true}],"interactive":["opentv","bml","teletext",5,"atsc3"])",
         R"(["atsc3","bml","mheg5","opentv"])"},
        {"mheg that is not true", R"("streams":[{"mheg":1}])", ""},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        json::Value r = collect({found(1, 2, {service(1, "A", 1, c.extra)}, kDvbt)});
        const json::Value& s = r.get("services").array.at(0);
        if (c.interactive.empty()) {
            // The member has to be missing; an empty array would fail here.
            EXPECT_FALSE(s.has("interactive")) << c.name;
        } else {
            // Written back as compact text, so the comparison also covers the order of the kinds.
            json::Writer w;
            w.value(s.get("interactive"));
            EXPECT_EQ(w.text(), c.interactive) << c.name;
        }
    }
}

// A network description changes a tuning only within the same family: dvbt may become dvbt2 and
// dvbs may become dvbs2 or the reverse, but a satellite description leaves a terrestrial tuning
// alone. It must name the same onid and tsid, and the first one with a system is used. The
// description's isi is called streamId in the tuning.
TEST_F(Collect, TuningRefinedByTheNetworkTable) {
    struct Case {
        std::string name, tuning, transports, expected;
    } cases[] = {
        {"terrestrial multiplex listed as T2", kDvbt, R"({"onid":1,"tsid":2,"system":"dvbt2","plpId":1})",
         R"({"bandwidthMHz":8,"freqKHz":474000,"plpId":1,"system":"dvbt2"})"},
        {"T2 without PLP", kDvbt, R"({"onid":1,"tsid":2,"system":"dvbt2","plpId":-1})",
         R"({"bandwidthMHz":8,"freqKHz":474000,"system":"dvbt2"})"},
        {"a description without system gives way to a later one",
         kDvbt, R"({"onid":1,"tsid":2,"system":""},{"onid":1,"tsid":2,"system":"dvbt2","plpId":2},)"
                R"({"onid":1,"tsid":2,"system":"dvbt","plpId":3})",
         R"({"bandwidthMHz":8,"freqKHz":474000,"plpId":2,"system":"dvbt2"})"},
        {"terrestrial tuning, satellite description", kDvbt, R"({"onid":1,"tsid":2,"system":"dvbs2","isi":1})",
         R"({"bandwidthMHz":8,"freqKHz":474000,"system":"dvbt"})"},
        {"another multiplex's description", kDvbt, R"({"onid":1,"tsid":3,"system":"dvbt2","plpId":1})",
         R"({"bandwidthMHz":8,"freqKHz":474000,"system":"dvbt"})"},
        {"satellite S2 with stream id", R"({"system":"dvbs","freqKHz":11493750})",
         R"({"onid":1,"tsid":2,"system":"dvbs2","isi":3})", R"({"freqKHz":11493750,"streamId":3,"system":"dvbs2"})"},
        {"DVB-S keeps no stream id", R"({"system":"dvbs2","freqKHz":11493750})",
         R"({"onid":1,"tsid":2,"system":"dvbs","isi":3})", R"({"freqKHz":11493750,"system":"dvbs"})"},
        {"an S2X tuning keeps its system and its stream id", R"({"system":"dvbs2x","streamId":9})",
         R"({"onid":1,"tsid":2,"system":"dvbs2","isi":3})", R"({"streamId":9,"system":"dvbs2x"})"},
        {"an S2X tuning takes the stream id", R"({"system":"dvbs2x"})", R"({"onid":1,"tsid":2,"system":"dvbs","isi":3})",
         R"({"streamId":3,"system":"dvbs2x"})"},
        {"cable unchanged", R"({"system":"dvbc","freqKHz":346000})", R"({"onid":1,"tsid":2,"system":"dvbc2"})",
         R"({"freqKHz":346000,"system":"dvbc"})"},
        {"a tuning that is not an object is echoed", R"([1.25,"x"])", R"({"onid":1,"tsid":2,"system":"dvbt2"})",
         R"([1.25,"x"])"},
        {"a missing tuning is null", "null", R"({"onid":1,"tsid":2,"system":"dvbt2"})", "null"},
    };
    for (const Case& c : cases) {
        std::string text = result("scanCollect", R"({"found":[)" +
                                                     found(1, 2, {service(1, "A", 1)}, c.tuning,
                                                           R"("transports":[)" + c.transports + "]") +
                                                     "]}");
        // The tuning is cut out of the raw reply and not parsed, so that echoed values such as
        // [1.25,"x"] are compared exactly as written.
        size_t at = text.find(R"("tuning":)");
        ASSERT_NE(at, std::string::npos) << c.name;
        // The 9 is the length of the searched key with its quotes and colon, and the 3 is the
        // closing }]} of service, list and reply. This holds only while the reply has one service
        // and tuning is its last member.
        EXPECT_EQ(text.substr(at + 9, text.size() - at - 9 - 3), c.expected) << c.name;
    }
}

TEST_F(Collect, BadParams) {
    // The last value is a string that merely contains brackets; it must be refused like the other
    // wrong types.
    for (std::string params : {R"({})", R"({"found":{}})", R"({"found":null})", R"({"found":"[]"})"})
        EXPECT_EQ(error("scanCollect", params), "E_BAD_PARAMS 'found' array required") << params;
    // An empty list is a valid request, and a bouquet that is not an object counts as no bouquet
    // and causes no error.
    EXPECT_EQ(result("scanCollect", R"({"found":[],"bouquet":7})"), R"({"services":[]})");
}

// A client value repeated per service or per alternative frequency must not
// grow the reply without bound.
TEST(ResultSize, RepeatedTuningsAreBounded) {
    // Every one of the 200 services repeats the tuning in the reply. Its padding alone makes 200 ×
    // 500 = 100000 bytes, well over the limit of 20000, while the complete reply still fits in
    // 200000.
    std::string services;
    for (int i = 1; i <= 200; ++i) {
        if (i > 1) services += ',';
        services += service(i, "S", 1);
    }
    // All 200 services are passed as one string, which works because found() only joins texts.
    json::Value elements =
        json::parse("[" + found(1, 2, {services}, R"({"system":"dvbt","pad":")" + std::string(500, 'x') + R"("})") + "]");
    // Each call gets its own writer, since the refused one may leave part of a result behind.
    json::Writer small, large;
    try {
        // The single value sets the limit on the whole result. The limit on the tunings keeps its
        // default, so the refusal must name the result.
        core::scan::writeCollected(small, elements, json::Value{}, core::scan::ResultLimits{20000});
        ADD_FAILURE() << "no refusal";
    } catch (const rpc::VerbError& e) {
        EXPECT_EQ(e.code, "E_BAD_PARAMS");
        EXPECT_EQ(e.message, "result over 20000 bytes");
    }
    EXPECT_NO_THROW(core::scan::writeCollected(large, elements, json::Value{}, core::scan::ResultLimits{200000}));

    // A hundred distinct frequencies, from 474000 up in steps of 8000, none of them equal to the
    // main frequency 1.
    std::string alts;
    for (int i = 0; i < 100; ++i) {
        if (i) alts += ',';
        alts += std::to_string(474000 + 8000 * i);
    }
    // The 500 bytes of lnb belong to the first tuning and are repeated for every planned
    // frequency. Planning itself takes no limit; the refusal comes when the plan is written.
    core::scan::NitPlan plan = core::scan::planFromNit(
        json::parse(R"({"system":"dvbs","lnb":")" + std::string(500, 'x') + R"("})"),
        json::parse(R"({"system":"dvbs","freqKHz":1,"altFreqKHz":[)" + alts + "]}"), json::Value{});
    // The main frequency and 100 alternatives. If some had been dropped, the check below would no
    // longer show what it is meant to: 101 × 500 bytes is far above 20000.
    ASSERT_EQ(plan.frequencies.size(), 101u);
    json::Writer nit;
    EXPECT_THROW(core::scan::writeNitPlan(nit, plan, core::scan::ResultLimits{20000}), rpc::VerbError);
}

// Bytes of the tuning objects in a result whose numbers are all integers
// (so that they echo back as they were written).
size_t tuningBytesOf(const json::Value& result) {
    // Serves both result shapes: a plan has "tuning" and "alts", a collected list has "services".
    size_t bytes = 0;
    // A new writer for each tuning, so that only the object itself is counted, without the commas
    // and names around it.
    auto add = [&](const json::Value& tuning) {
        json::Writer w;
        core::scan::writeEcho(w, tuning);
        bytes += w.text().size();
    };
    // A collected list has no tuning at the top, and echoing an absent value could add bytes of
    // its own. The loops need no such check because an absent member reads as an empty array.
    if (result.has("tuning")) add(result.get("tuning"));
    for (const json::Value& a : result.get("alts").array) add(a);
    for (const json::Value& s : result.get("services").array) add(s.get("tuning"));
    return bytes;
}

// Each limit refuses a result one byte over it and, at its byte, gives the
// result that no limit gives: the sizes are computed ahead (scanNitPlan) or
// checked as the result grows (scanCollect), and either way must agree with
// what is written to the byte.
TEST(ResultSize, LimitsRefuseAtTheirByteAndChangeNothingBelow) {
    using core::scan::ResultLimits;
    // Used for a multiplex whose only service is a data service and so is not listed. If its 3000
    // bytes were counted anyway, the run at the exact limits would be refused.
    std::string bigTuning = R"({"system":"dvbt","pad":")" + std::string(3000, 'p') + R"("})";
    struct Case {
        const char* what;
        std::function<void(json::Writer&, const ResultLimits&)> write;
    } cases[] = {
        {"scanNitPlan: copies at frequencies of every length, a member named freqKHz inside one before it",
         [](json::Writer& out, const ResultLimits& limits) {
             // The frequencies run from one digit (1) to eleven (12345678901), so a size worked
             // out as main tuning times copies would be wrong. The freqKHz inside diseqc comes
             // before the real one in the sorted text, which catches a calculation that measures
             // the first member of that name.
             core::scan::writeNitPlan(
                 out,
                 core::scan::planFromNit(
                     json::parse(R"({"system":"dvbs","lnb":{"lof":9750000,"name":"universal"},"diseqc":{"freqKHz":5}})"),
                     json::parse(R"({"system":"dvbs2","freqKHz":11727250,"isi":1,"altFreqKHz":[1,474000,2e7,12345678901,7]})"),
                     json::Value{}),
                 limits);
         }},
        {"scanNitPlan: the main frequency alone",
         [](json::Writer& out, const ResultLimits& limits) {
             core::scan::writeNitPlan(out,
                                      core::scan::planFromNit(json::parse(R"({"system":"dvbt"})"),
                                                              json::parse(R"({"system":"dvbt2","freqKHz":474000,"plpId":2})"),
                                                              json::Value{}),
                                      limits);
         }},
        {"scanCollect: two multiplexes, and one whose large tuning no listed service repeats",
         [&](json::Writer& out, const ResultLimits& limits) {
             // Three listed services share one tuning and two share another, so the total has to
             // grow by the size of each service's own tuning.
             json::Value elements = json::parse(
                 "[" + found(1, 2, {service(1, "A", 1), service(2, "B", 2), service(3, "C", 0x19)}, kDvbt) + "," +
                 found(1, 3, {service(4, "Data", 0x0C)}, bigTuning) + "," +
                 found(1, 4, {service(5, "D", 1), service(6, "E", 1)}, R"({"system":"dvbt2","freqKHz":482000,"plpId":1})") +
                 "]");
             core::scan::writeCollected(out, elements, json::Value{}, limits);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json::Writer unlimited;
        // Both limits are out of reach, which gives the reference text and the exact sizes for the
        // limits below.
        c.write(unlimited, ResultLimits{SIZE_MAX, SIZE_MAX});
        const std::string full = unlimited.text();
        const size_t tunings = tuningBytesOf(json::parse(full));
        // With zero bytes of tunings, tunings - 1 would wrap round to the largest size_t and the
        // second limit could never refuse.
        ASSERT_GT(tunings, 0u);
        // Each refusing row lowers one limit by one byte and leaves the other at its exact value,
        // so the message shows which limit was hit.
        struct Limit {
            ResultLimits limits;
            std::string refusal;  // empty: the full result
        } limits[] = {
            {{full.size(), tunings}, ""},
            {{full.size(), tunings - 1}, "tunings over " + std::to_string(tunings - 1) + " bytes"},
            {{full.size() - 1, tunings}, "result over " + std::to_string(full.size() - 1) + " bytes"},
        };
        for (const Limit& l : limits) {
            json::Writer out;
            try {
                c.write(out, l.limits);
                // Reached only when nothing was thrown, so it fails for a row that expects a
                // refusal. An unexpected refusal fails in the handler, where the expected text is
                // then empty.
                EXPECT_EQ(l.refusal, "") << "no refusal";
                EXPECT_SAME_JSON(out.text(), full);
            } catch (const rpc::VerbError& e) {
                EXPECT_EQ(e.code + " " + e.message, "E_BAD_PARAMS " + l.refusal);
            }
        }
    }
}

long peakMemoryKiB() {
    // Zeroed first, so that a failed call reads as 0 and not as an indeterminate value.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
#ifdef __APPLE__
    return u.ru_maxrss / 1024;  // bytes there
#else
    // Linux counts in KiB already. On either platform this is the highest value so far, and it
    // does not fall when memory is freed.
    return u.ru_maxrss;
#endif
}

// A 1 MiB object in a tuning, once per alternative frequency or per
// service: 240 copies are refused by what the copies would take, without
// building them; 30 copies are an ordinary result.
TEST_F(Collect, AMebibyteTuningRepeatedIsRefusedUnbuilt) {
    // 1 << 20 is 1048576 characters, so each copy of the tuning is slightly larger than 1 MiB.
    const std::string lnb = R"({"table":")" + std::string(1 << 20, 'x') + R"("})";
    // Gives n different frequencies from 10700000 upwards; the main frequency 10699999 lies just
    // below them and is not repeated.
    auto alternatives = [](int n) {
        std::string alts;
        for (int i = 0; i < n; ++i) alts += (i ? "," : "") + std::to_string(10700000 + i);
        return alts;
    };
    // The main tuning is one of the copies, hence one alternative fewer: 240 copies need 239
    // alternatives.
    auto nitPlan = [&](int copies) {
        return R"({"first":{"system":"dvbs","lnb":)" + lnb + R"(},"transport":{"system":"dvbs","freqKHz":10699999,"altFreqKHz":[)" +
               alternatives(copies - 1) + "]}}";
    };
    // The request holds the large tuning once and the services are small, so only the reply would
    // grow with the number of copies.
    auto collectOf = [&](int copies) {
        std::vector<std::string> services;
        for (int i = 1; i <= copies; ++i) services.push_back(service(i, "S", 1));
        return R"({"found":[)" + found(1, 2, services, R"({"system":"dvbs","lnb":)" + lnb + "}") + "]}";
    };
    // 33554432 bytes are 32 MiB. 240 copies are far over that, and 30 copies of just over 1 MiB
    // stay under it.
    const std::string refused = "E_BAD_PARAMS tunings over 33554432 bytes";
    for (const std::string& verb : {std::string("scanNitPlan"), std::string("scanCollect")}) {
        SCOPED_TRACE(verb);
        auto params = [&](int copies) { return verb == "scanNitPlan" ? nitPlan(copies) : collectOf(copies); };
        // Built before the first memory reading, so that the request's own text belongs to the
        // baseline.
        std::string request = params(240);
        long before = peakMemoryKiB();
        EXPECT_EQ(error(verb, request), refused);
        // The readings are in KiB, so this allows 64 MiB for parsing and handling the request; 240
        // copies would take about 240 MiB. The refused request goes before the ordinary one, whose
        // reply would raise a peak that never falls again.
        EXPECT_LT(peakMemoryKiB() - before, 64 * 1024) << "the copies were built";
        json::Value ordinary = parsed(verb, params(30));
        // For 30 copies a plan lists 29 alternatives, as the main tuning stands apart from them,
        // while a collected list has all 30 services.
        EXPECT_EQ(verb == "scanNitPlan" ? ordinary.get("alts").array.size() : ordinary.get("services").array.size(),
                  verb == "scanNitPlan" ? 29u : 30u);
    }
}

}  // namespace
