// The registries' one lock: sessions fed, read, opened and closed from
// several threads at once stay whole (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "subtitle_fixture.h"
#include "subtitles/dvbsub_session.h"
#include "teletext/ttx_session.h"
#include "tsbuild_teletext.h"

namespace {

using namespace tsbuild::dvbsub;
using subtest::Bytes;

// One PES per display set, with pts 0, 1000, 2000 and so on. The counter sits outside the loop so
// that it is shared by the packets of all sets.
Bytes displaySets(int count) {
    Bytes ts;
    uint8_t cc = 0;
    for (int i = 0; i < count; ++i) {
        Region r;
        r.width = 32;
        r.height = 8;
        r.depth = 1;
        r.fill = true;
        // Cycles through 1, 2 and 3, so neighbouring sets differ in content.
        r.fillCode = uint8_t(1 + i % 3);
        Bytes set = pesData({pageComposition(1, 5, uint8_t(i), 1, {{0, 10, 10}}), regionComposition(1, r), endOfDisplaySet(1)});
        tsbuild::append(ts, tsbuild::packetizePes(subtest::kPid, cc, subtest::subtitlePes(set, 1000 * i)));
    }
    return ts;
}

// Two threads feed a subtitle session each, one opens and closes sessions, and one feeds and reads
// a teletext session. The threads raise an atomic flag on a wrong result, and the test checks it
// once they have ended.
TEST(Registries, ConcurrentCallsKeepSessionsWhole) {
    subtitles::DvbSubRegistry dvb;
    teletext::TtxRegistry ttx;
    const Bytes subs = displaySets(50);
    uint8_t cc = 0;
    const Bytes text = tsbuild::packetizePes(
        subtest::kPid, cc,
        tsbuild::ttx::teletextPes(0, {tsbuild::ttx::dataUnit(tsbuild::ttx::headerPacket(1, 0x00, 0, {}, "clock")),
                                      tsbuild::ttx::dataUnit(tsbuild::ttx::rowPacket(1, 1, "row"))}));
    const int32_t a = dvb.open(subtest::kPid, -1, -1).value(), b = dvb.open(subtest::kPid, 1, -1).value();
    const int32_t t = ttx.open(subtest::kPid).value();
    std::atomic<bool> failed{false};

    auto feeder = [&](int32_t id) {
        for (int round = 0; round < 20; ++round) {
            std::vector<subtitles::RenderedPage> pages;
            // The same bytes come round 20 times without a flush, so pts falls back from 49000 to
            // 0 between rounds; a round must still give one page per set.
            if (!dvb.feed(id, subs, false, pages) || pages.size() != 50) failed = true;
        }
    };
    std::thread one(feeder, a), two(feeder, b);
    std::thread churn([&] {
        for (int i = 0; i < 200; ++i) {
            int32_t id = dvb.open(subtest::kPid, -1, -1).value();
            // The second close must fail. No other thread opens sessions meanwhile, so the id
            // cannot have passed to a new one.
            if (!dvb.close(id) || dvb.close(id)) failed = true;
            int32_t tid = ttx.open(subtest::kPid).value();
            if (!ttx.close(tid)) failed = true;
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            std::vector<teletext::TtxUpdate> updates;
            std::optional<teletext::TtxPageView> view;
            if (!ttx.feed(t, text, false, updates) || updates.size() != 1) failed = true;
            if (!ttx.page(t, 0x100, -1, view) || !view || view->rows.size() != 25) failed = true;
        }
    });
    // The threads are joined before the flag is read and the sessions are closed; destroying a
    // joinable std::thread would end the program.
    one.join();
    two.join();
    churn.join();
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(dvb.close(a) && dvb.close(b) && ttx.close(t));
}

}  // namespace
