// Whole documents of a terrestrial, an ATSC and a satellite multiplex,
// compared byte for byte.
#include <gtest/gtest.h>

#include "json_diff.h"
#include "streams.h"

namespace {

// Builds a ready-made multiplex, turns it into one document and compares that with a literal, once
// per kind of broadcast; the tests share no state, and a change to a multiplex or to the output
// needs new literals here. In this first one the stream time 1700000000 lies inside event 2561,
// which runs from 1699999400 for 1800 seconds up to the start of event 2562, hence pf 0 and pf 1.
// Service 513 belongs to transport 1026, so its number 3 appears only in the outer lcns. The
// regional numbers 101 and 102 stay inside the bouquet.
TEST(Golden, TerrestrialWithNetworkBouquetAndEvents) {
    // NIT with T2, cells, regions and channel numbers in two kinds; a bouquet
    // with regional numbers; an HbbTV application; present/following and
    // schedule events; printed with --eit --nit.
    EXPECT_SAME_JSON(sitest::documentOf(sitest::dvbtMux(), {.nitRequested = true, .events = true}, true),
              R"({"packets":11,"crcErrors":0,"complete":true,"mux":{"tsid":1025,"onid":9018,"networkId":12289,)"
              R"("networkName":"Korvane DVB-T","atsc":false,"services":[{"sid":257,"name":"One","provider":"Korvane",)"
              R"("type":22,"typeName":"tv-sd-h264","lcn":1,"scrambled":false,"pmtPid":256,"pcrPid":257,)"
              R"("eit":true,"streams":[{"pid":257,"type":27,"codec":"h264","kind":"video"},{"pid":258,)"
              R"("type":3,"codec":"mp2","kind":"audio","lang":"eng"}],"apps":[]},{"sid":258,"name":"Two UHD",)"
              R"("provider":"Korvane","type":31,"typeName":"tv-hevc","lcn":52,"scrambled":false,"pmtPid":512,)"
              R"("pcrPid":513,"eit":true,"streams":[{"pid":513,"type":36,"codec":"hevc","kind":"video"},)"
              R"({"pid":514,"type":15,"codec":"aac","kind":"audio","lang":"eng"},{"pid":517,"type":5,)"
              R"("codec":"ait","kind":"ait"}],"apps":[{"orgId":26,"appId":1,"appType":16,"control":1,)"
              R"("name":"Guide","transport":"broadband","url":"http://hbbtv.example/start.html"}],"interactive":["hbbtv"]}],)"
              R"("transports":[{"tsid":1025,"onid":9018,"system":"dvbt2","freqKHz":474000,"bandwidthMHz":8,)"
              R"("plpId":0,"t2SystemId":16385,"altFreqKHz":[490000],"cells":[{"cellId":17,"lat":25.7135,)"
              R"("lon":-0.499878},{"cellId":18}],"services":[{"sid":257,"type":22},{"sid":258,"type":31}],)"
              R"("targetRegions":["GBR/1/2/300"]},{"tsid":1026,"onid":9018,"system":"dvbt","freqKHz":498000,)"
              R"("bandwidthMHz":7}],"bouquets":[{"bouquetId":66,"name":"Regional","complete":true,"transports":[{"onid":9018,)"
              R"("tsid":1025,"services":[{"sid":257,"type":22}]}],"lcns":[{"onid":9018,"tsid":1025,)"
              R"("sid":257,"lcn":101,"region":7},{"onid":9018,"tsid":1025,"sid":258,"lcn":102,"region":7}]}],)"
              R"("linkages":[{"from":"bat","type":10,"onid":9018,"tsid":1026,"sid":513},{"from":"nit",)"
              R"("type":4,"onid":9018,"tsid":1025,"sid":257}],"time":{"utc":1700000000,"tot":false,)"
              R"("offsets":[]},"events":[{"onid":9018,"tsid":1025,"sid":257,"eventId":2561,"start":1699999400,)"
              R"("duration":1800,"lang":"eng","title":"News","text":"Headlines","genres":[32],"pf":0,)"
              R"("descriptors":"4d12656e67044e65777309486561646c696e657354022000"},{"onid":9018,"tsid":1025,)"
              R"("sid":257,"eventId":2562,"start":1700001200,"duration":3600,"lang":"eng","title":"Film",)"
              R"("text":"","pf":1,"descriptors":"4d09656e670446696c6d00"},{"onid":9018,"tsid":1025,)"
              R"("sid":258,"eventId":2817,"start":1700000000,"duration":5400,"lang":"eng","title":"Drama",)"
              R"("text":"Episode 3","extText":"A long description.","genres":[16,21],"seriesCrid":"/series/1",)"
              R"("episodeCrid":"/ep/3","rating":12}]},"lcns":[{"onid":9018,"tsid":1025,"sid":257,"lcn":1,)"
              R"("visible":true},{"onid":9018,"tsid":1025,"sid":258,"lcn":52,"visible":true},{"onid":9018,)"
              R"("tsid":1026,"sid":513,"lcn":3,"visible":false}]})");
}

// ATSC channels carry major and minor numbers on the service itself, so lcn stays -1 and the outer
// lcns list is empty. Event ids repeat between services: eventId 1 exists under sid 3 and under
// sid 4, and both must survive, so an event is told apart by its service as well. The compressed
// segment leaves the Music event with an empty text, marks it compressed and raises
// atscSkippedStrings to 1. The PCR PID of sid 4 is 65 although its only listed stream is 68, so it
// need not name a listed stream.
TEST(Golden, Atsc) {
    // Channels with major and minor numbers, a hidden one left out, a title
    // in two languages, a compressed segment counted, an extended text.
    EXPECT_SAME_JSON(sitest::documentOf(sitest::atscMux(), {.events = true}, true),
              R"({"packets":9,"crcErrors":0,"complete":true,"mux":{"tsid":2056,"onid":0,"networkId":0,)"
              R"("networkName":"","atsc":true,"services":[{"sid":3,"name":"KVN","provider":"","type":1,)"
              R"("typeName":"tv","lcn":-1,"major":7,"minor":1,"scrambled":false,"pmtPid":48,"pcrPid":49,)"
              R"("eit":false,"streams":[{"pid":49,"type":2,"codec":"mpeg2","kind":"video"},{"pid":52,)"
              R"("type":129,"codec":"ac3","kind":"audio","lang":"eng"}],"apps":[]},{"sid":4,"name":"KVN Rád",)"
              R"("provider":"","type":2,"typeName":"radio","lcn":-1,"major":7,"minor":2,"scrambled":true,)"
              R"("pmtPid":64,"pcrPid":65,"eit":false,"streams":[{"pid":68,"type":129,"codec":"ac3",)"
              R"("kind":"audio","lang":"spa"}],"apps":[]}],"transports":[],"time":{"utc":1700000000,)"
              R"("tot":false,"offsets":[]},"atscSkippedStrings":1,"events":[{"onid":0,"tsid":2056,"sid":3,)"
              R"("eventId":1,"start":1700000000,"duration":1800,"lang":"eng","title":"News","text":"",)"
              R"("extText":"Tonight's stories."},{"onid":0,"tsid":2056,"sid":3,"eventId":2,"start":1700001800,)"
              R"("duration":3600,"lang":"eng","title":"Film","text":""},{"onid":0,"tsid":2056,"sid":4,)"
              R"("eventId":1,"start":1700000000,"duration":7200,"lang":"eng","title":"Music","text":"",)"
              R"("compressed":true}]},"lcns":[]})");
}

// The document is complete although network 2 is not: other networks don't hold completeness back,
// even when the NIT is requested. Events were not requested, so that key is absent altogether.
// Service 11110 has two numbers in the bouquet, 101 for region 1 and 201 for region 2, yet its own
// lcn stays -1 and the outer lcns list is empty, because bouquet numbers are not applied to
// services. Service 11120 is on transport 1102 and therefore goes to otherServices. Stream type 6
// only means private data, so eac3 cannot come from the type alone.
TEST(Golden, SatelliteWithS2xAndOtherNetworks) {
    // S2 and S2X transponders with input streams, two other networks (one
    // still incomplete), a bouquet with numbers per region, a CAT.
    EXPECT_SAME_JSON(sitest::documentOf(sitest::satelliteMux(), {.nitRequested = true}),
              R"({"packets":9,"crcErrors":0,"complete":true,"mux":{"tsid":1101,"onid":1,"networkId":1,)"
              R"("networkName":"Sat Net","atsc":false,"services":[{"sid":11110,"name":"Sat HD","provider":"Sat",)"
              R"("type":25,"typeName":"tv-hd-h264","lcn":-1,"scrambled":true,"pmtPid":256,"pcrPid":257,)"
              R"("eit":true,"streams":[{"pid":257,"type":27,"codec":"h264","kind":"video"},{"pid":258,)"
              R"("type":6,"codec":"eac3","kind":"audio","lang":"deu"}],"apps":[]}],"transports":[{"tsid":1101,)"
              R"("onid":1,"system":"dvbs2","freqKHz":11493750,"symbolRateKsps":22000,"polarization":"H",)"
              R"("modulation":"8psk","fec":"2/3","rolloff":0.35,"orbital":"19.2E","isi":1,"services":[{"sid":11110,)"
              R"("type":25}]},{"tsid":1102,"onid":1,"system":"dvbs2","freqKHz":11523250,"symbolRateKsps":33000,)"
              R"("polarization":"V","rolloff":0.15,"orbital":"19.2E","isi":3,"s2x":true}],"otherNetworks":[{"networkId":2,)"
              R"("networkName":"Other West","complete":false,"transports":[{"tsid":16,"onid":2,"system":"dvbs",)"
              R"("freqKHz":12188000,"symbolRateKsps":27500,"polarization":"V","modulation":"qpsk","fec":"3/4",)"
              R"("rolloff":0.35,"orbital":"30.0W"}]},{"networkId":3,"networkName":"Other East","complete":true,)"
              R"("transports":[{"tsid":32,"onid":3,"system":"dvbs","freqKHz":10832000,"symbolRateKsps":27500,)"
              R"("polarization":"H","modulation":"qpsk","fec":"7/8","rolloff":0.35,"orbital":"13.0E"}]}],)"
              R"("bouquets":[{"bouquetId":256,"name":"Sat Bouquet","complete":true,"transports":[{"onid":1,)"
              R"("tsid":1101,"services":[{"sid":11110,"type":25}]},{"onid":1,"tsid":1102}],"lcns":[{"onid":1,)"
              R"("tsid":1101,"sid":11110,"lcn":101,"region":1},{"onid":1,"tsid":1101,"sid":11110,"lcn":201,)"
              R"("region":2}]}],"ca":[{"caSystemId":6192,"emmPid":512,"name":"Nagravision"}],"linkages":[{"from":"nit",)"
              R"("type":4,"onid":3,"tsid":32,"sid":1}],"otherServices":[{"onid":1,"tsid":1102,"services":[{"sid":11120,)"
              R"("name":"Other","provider":"Sat","type":1,"typeName":"tv","scrambled":false,"eit":true}]}]},)"
              R"("lcns":[]})");
}

}  // namespace
