/*
 * Drives the scanLateNit verb through the dispatcher and compares its whole reply with expected
 * JSON. A case pastes a first scan result and a late one into the request, and the reply says
 * whether the late one changed anything and gives the resulting scan. The cases share one first
 * result, so what differs between them is the late text alone. They pin when the late data is
 * refused, and which side supplies a member when it is accepted.
 */
#include <string>

#include "scan_fixture.h"

namespace {

class LateNit : public scantest::ScanVerbs {
protected:
    // Both arguments go in as raw JSON, unquoted and unescaped, so each must be a complete JSON
    // value.
    std::string merge(const std::string& first, const std::string& late) {
        return result("scanLateNit", R"({"first":)" + first + R"(,"late":)" + late + "}");
    }
};

// A first run whose NIT was incomplete: members out of key order and a
// number that echoes shorter.
const std::string kFirst =
    R"({"packets":10,"complete":false,"mux":{"tsid":2,"onid":1,"networkId":0,"networkName":"",)"
    R"("services":[{"sid":3,"name":"A"}],"transports":[],"ratio":0.1234567},)"
    R"("lcns":[{"onid":1,"tsid":2,"sid":3,"lcn":10},{"onid":1,"tsid":2,"sid":4,"lcn":11},)"
    R"({"onid":1,"tsid":2,"sid":4,"lcn":12}]})";
// kFirst as the verb writes it back: object keys sorted at each level, array order kept, and
// 0.1234567 cut to six significant digits as 0.123457. A change to kFirst has to be repeated here
// and in the expected texts of the Merges cases.
const std::string kFirstEchoed =
    R"({"complete":false,"lcns":[{"lcn":10,"onid":1,"sid":3,"tsid":2},{"lcn":11,"onid":1,"sid":4,"tsid":2},)"
    R"({"lcn":12,"onid":1,"sid":4,"tsid":2}],"mux":{"networkId":0,"networkName":"","onid":1,"ratio":0.123457,)"
    R"("services":[{"name":"A","sid":3}],"transports":[],"tsid":2},"packets":10})";

// A late result counts only if its onid and tsid match the first's 1 and 2, and it brings
// transports or channel numbers. Without them even complete:true and networkId 5 are ignored. A
// late result with no mux reads as 0:0, which doesn't match 1:2.
TEST_F(LateNit, NothingToMerge) {
    struct Case {
        std::string name, late;
    } cases[] = {
        {"other original network", R"({"mux":{"onid":9,"tsid":2,"transports":[{"tsid":5}]},"lcns":[{"sid":3}]})"},
        {"other transport stream", R"({"mux":{"onid":1,"tsid":3,"transports":[{"tsid":5}]}})"},
        {"neither transports nor channel numbers", R"({"complete":true,"mux":{"onid":1,"tsid":2,"networkId":5,)"
                                                   R"("transports":[]},"lcns":[]})"},
        {"channel numbers that are not an array", R"({"mux":{"onid":1,"tsid":2,"transports":{}},"lcns":{"a":1}})"},
        {"no mux, first has one", R"({"lcns":[{"sid":3}]})"},
    };
    for (const Case& c : cases)
        EXPECT_SAME_JSON(merge(kFirst, c.late), R"({"changed":false,"result":)" + kFirstEchoed + "}") << c.name;
}

// Late channel numbers replace the first's per service: sid 3 moves from 10 to 20, sid 5 is added,
// and both entries of sid 4 stay. The onid 1.9 still matches 1.
TEST_F(LateNit, Merges) {
    struct Case {
        std::string name, late, expected;
    } cases[] = {
        {"channel numbers: late ones first, then the first run's other services (repeats kept)",
         R"({"complete":true,"mux":{"onid":1.9,"tsid":2},"lcns":[{"onid":1,"tsid":2,"sid":3,"lcn":20},)"
         R"({"onid":1,"tsid":2,"sid":5,"lcn":21}]})",
         R"({"complete":true,"lcns":[{"lcn":20,"onid":1,"sid":3,"tsid":2},{"lcn":21,"onid":1,"sid":5,"tsid":2},)"
         R"({"lcn":11,"onid":1,"sid":4,"tsid":2},{"lcn":12,"onid":1,"sid":4,"tsid":2}],"mux":{"networkId":0,)"
         R"("networkName":"","onid":1,"ratio":0.123457,"services":[{"name":"A","sid":3}],"transports":[],"tsid":2},)"
         R"("packets":10})"},
        {"transports and network: zero id and empty name keep the first run's, late without complete gives null",
         R"({"mux":{"onid":1,"tsid":2,"networkId":0.5,"networkName":"","transports":[{"tsid":2,"onid":1}],)"
         R"("otherNetworks":null}})",
         R"({"complete":null,"lcns":[{"lcn":10,"onid":1,"sid":3,"tsid":2},{"lcn":11,"onid":1,"sid":4,"tsid":2},)"
         R"({"lcn":12,"onid":1,"sid":4,"tsid":2}],"mux":{"networkId":0,"networkName":"","onid":1,)"
         R"("otherNetworks":null,"ratio":0.123457,"services":[{"name":"A","sid":3}],)"
         R"("transports":[{"onid":1,"tsid":2}],"tsid":2},"packets":10})"},
        {"network id and name replaced",
         R"({"complete":false,"mux":{"onid":1,"tsid":2,"networkId":12289,"networkName":"Net",)"
         R"("transports":[{"tsid":7}]}})",
         R"({"complete":false,"lcns":[{"lcn":10,"onid":1,"sid":3,"tsid":2},{"lcn":11,"onid":1,"sid":4,"tsid":2},)"
         R"({"lcn":12,"onid":1,"sid":4,"tsid":2}],"mux":{"networkId":12289,"networkName":"Net","onid":1,)"
         R"("ratio":0.123457,"services":[{"name":"A","sid":3}],"transports":[{"tsid":7}],"tsid":2},"packets":10})"},
    };
    for (const Case& c : cases)
        EXPECT_SAME_JSON(merge(kFirst, c.late), R"({"changed":true,"result":)" + c.expected + "}") << c.name;
}

TEST_F(LateNit, FirstWithoutMuxOrChannelNumbers) {
    // Both multiplexes read as 0:0; the late numbers become the list.
    EXPECT_SAME_JSON(merge(R"({"packets":0})", R"({"lcns":[{"sid":1,"lcn":1}]})"),
              R"({"changed":true,"result":{"complete":null,"lcns":[{"lcn":1,"sid":1}],"mux":null,"packets":0}})");
    // A non-array lcns in the first result reads as an empty list. The late mux is taken as it
    // stands, without adding the missing onid and tsid.
    EXPECT_SAME_JSON(merge(R"({"lcns":5})", R"({"mux":{"networkId":3,"transports":[1]}})"),
              R"({"changed":true,"result":{"complete":null,"lcns":[],"mux":{"networkId":3,"transports":[1]}}})");
}

}  // namespace
