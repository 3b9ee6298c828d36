/*
 * Drives the teletext decoder at three levels: single packets into a decoder, several decoders
 * sharing a page pool, and transport packets through a session or registry. A header packet
 * selects the current subpage of its magazine, and later rows, links and enhancements of that
 * magazine go into it, so the order of the packets matters. Subpages are stored by page number and
 * subcode, and the oldest give way when a bound is reached. The tests look straight into these
 * stores or at the updates a feed returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "teletext/ttx_session.h"
#include "teletext_fixture.h"

namespace {

using namespace tsbuild::ttx;
using ttxtest::Bytes;

// Looks up page, then subcode, and gives null when either is absent. It uses find on both levels
// so that a check never creates the entry it asks about. The pointer leads into the decoder's own
// store.
const teletext::TtxSubpage* find(const teletext::TtxDecoder& d, int32_t page, int32_t subcode) {
    auto p = d.pages.find(page);
    if (p == d.pages.end()) return nullptr;
    auto s = p->second.find(subcode);
    return s == p->second.end() ? nullptr : &s->second;
}

std::string rowText(const teletext::TtxSubpage& s, int row) {
    std::string out;
    // A negative code marks a character that failed its parity check; it shows as '?'.
    for (int8_t c : s.chars[size_t(row)]) out += c < 0 ? '?' : char(c);
    return out;
}

TEST(TtxDecoder, HeaderFieldsAndRows) {
    teletext::TtxDecoder d;
    HeaderFlags f;
    f.newsflash = true;
    f.subtitle = true;
    f.inhibitDisplay = true;
    f.nationalOption = 5;
    ttxtest::feed(d, {headerPacket(3, 0x4A, 0x3F7F, f, "HEADER"), rowPacket(3, 1, "Row one"), rowPacket(3, 24, "Last")});
    // The magazine forms the top digit of the page number: magazine 3 with page byte 0x4A is
    // 0x34A.
    const teletext::TtxSubpage* s = find(d, 0x34A, 0x3F7F);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->newsflash);
    EXPECT_TRUE(s->subtitle);
    EXPECT_TRUE(s->inhibitDisplay);
    EXPECT_EQ(s->nationalOption, 5);
    EXPECT_TRUE(s->rowPresent[0] && s->rowPresent[1] && s->rowPresent[24] && !s->rowPresent[2]);
    // The header's first eight columns are taken by its page number and control bytes, so its text
    // starts at column 8.
    EXPECT_EQ(rowText(*s, 0).substr(8, 8), "HEADER  ");
    EXPECT_EQ(rowText(*s, 1).substr(0, 8), "Row one ");
    EXPECT_EQ(d.headerPage, 0x34A);
    EXPECT_EQ(d.headerOption, 5);
    EXPECT_EQ(d.touched, (std::set<int32_t>{0x34A}));
    // Three packets were fed, one header and two rows, and the subpage carries the stamp of the
    // last.
    EXPECT_EQ(s->stamp, 3u);

    // Magazine 0 of the transmission is magazine 8.
    ttxtest::feed(d, {headerPacket(0, 0x01, 0, {}, "")});
    EXPECT_NE(find(d, 0x801, 0), nullptr);
}

TEST(TtxDecoder, CharacterBytesWithEvenParityAreMarked) {
    teletext::TtxDecoder d;
    Bytes row = rowPacket(1, 2, "ABC");
    // Two address bytes come before the characters, so index 2 + 1 is column 1. 'B' is 0x42 with
    // two one bits and is sent as 0xC2; the flip makes the count even again.
    row[2 + 1] ^= 0x80;  // 'B' with its parity bit flipped
    // A zero byte has no one bits, which is even parity too.
    row[2 + 2] = 0x00;
    ttxtest::feed(d, {headerPacket(1, 0x00, 0, {}, ""), row});
    EXPECT_EQ(rowText(*find(d, 0x100, 0), 2).substr(0, 4), "A?? ");
}

TEST(TtxDecoder, DamagedAddressesAndHeadersAreDropped) {
    teletext::TtxDecoder d;
    Bytes header = headerPacket(1, 0x00, 0, {}, "");
    Bytes badAddress = header;
    badAddress[0] ^= 0x03;  // two bit errors
    Bytes badControl = header;
    // The last of the eight control bytes after the address. 0x11 flips two bits of it, which
    // Hamming 8/4 detects but cannot correct, so the whole header must go.
    badControl[2 + 7] ^= 0x11;
    Bytes oneError = header;
    oneError[2 + 1] ^= 0x40;  // corrected
    // Both go into the same decoder as the repairable header below, so that one also shows that
    // damaged packets leave nothing behind to hinder it.
    ttxtest::feed(d, {badAddress, badControl});
    EXPECT_TRUE(d.pages.empty());
    EXPECT_FALSE(d.headerSeen);
    ttxtest::feed(d, {oneError});
    EXPECT_NE(find(d, 0x100, 0), nullptr);
}

TEST(TtxDecoder, WhichPageReceivesARow) {
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        std::string row5Of100;
    } cases[] = {
        {"rows follow the header of their magazine",
         {headerPacket(1, 0x00, 0, {}, ""), headerPacket(2, 0x00, 0, {}, ""), rowPacket(1, 5, "one")}, "one"},
        {"a time-filling header ends the page",
         {headerPacket(1, 0x00, 0, {}, ""), headerPacket(1, 0xFF, 0, {}, ""), rowPacket(1, 5, "one")}, ""},
        {"in serial mode any header ends the page",
         {headerPacket(1, 0x00, 0, {}, ""), headerPacket(2, 0x00, 0, {.serialMode = true}, ""), rowPacket(1, 5, "one")}, ""},
        {"a row before any header goes nowhere", {rowPacket(1, 5, "one"), headerPacket(1, 0x00, 0, {}, "")}, ""},
    };
    // A fresh decoder per case keeps the current pages of one case out of the next. Each case
    // contains a header for page 0x100, so the subpage exists even where the row is lost.
    for (const auto& c : cases) {
        teletext::TtxDecoder d;
        ttxtest::feed(d, c.packets);
        const teletext::TtxSubpage* s = find(d, 0x100, 0);
        ASSERT_NE(s, nullptr) << c.name;
        // An absent row becomes an empty string, which keeps it apart from a row received as
        // spaces.
        std::string got = s->rowPresent[5] ? rowText(*s, 5).substr(0, 3) : "";
        EXPECT_EQ(got, c.row5Of100) << c.name;
    }
}

TEST(TtxDecoder, ErasePageClearsRowsLinksAndEnhancements) {
    // The same page is sent twice. Without the erase flag the second transmission adds to the
    // first; with it, what came before the second header is gone, and row 4, which follows that
    // header, stays in both cases.
    for (bool erase : {false, true}) {
        teletext::TtxDecoder d;
        ttxtest::feed(d, {headerPacket(1, 0x00, 0, {}, ""), rowPacket(1, 3, "old"), linksPacket(1, {0x101}),
                          enhancementPacket(1, 0, {{41, 0x04, 0}})});
        HeaderFlags f;
        f.erasePage = erase;
        ttxtest::feed(d, {headerPacket(1, 0x00, 0, f, ""), rowPacket(1, 4, "new")});
        const teletext::TtxSubpage* s = find(d, 0x100, 0);
        EXPECT_EQ(s->rowPresent[3], !erase);
        EXPECT_TRUE(s->rowPresent[4]);
        EXPECT_EQ(s->linksPresent, !erase);
        EXPECT_EQ(bool(s->enhancements), !erase);
    }
}

TEST(TtxDecoder, Links) {
    teletext::TtxDecoder d;
    Bytes links = linksPacket(2, {0x201, 0x8A0, 0x1FF, 0x8FF, 0x300, 0x2B3});
    // Damaged below at 2 + 1 + 6 + 1: two address bytes, one designation byte, six bytes of the
    // first link, then the second byte of the second link.
    Bytes damaged = links;
    ttxtest::feed(d, {headerPacket(2, 0x00, 0, {}, ""), links});
    const teletext::TtxSubpage* s = find(d, 0x200, 0);
    EXPECT_TRUE(s->linksPresent);
    // Six links are sent and five kept: the fifth, 0x300, is left out and the sixth takes the last
    // place. Links whose page byte is FF point nowhere and become -1.
    EXPECT_EQ(s->links, (std::array<int32_t, 5>{0x201, 0x8A0, -1, -1, 0x2B3}));

    // A link with an undecodable byte is -1; designations other than 0 are not links.
    damaged[2 + 1 + 6 + 1] ^= 0x11;
    Bytes other = links;
    // Index 2 is the designation byte, which follows the two address bytes.
    other[2] = hamming84(1);
    teletext::TtxDecoder e;
    ttxtest::feed(e, {headerPacket(2, 0x00, 0, {}, ""), other});
    EXPECT_FALSE(find(e, 0x200, 0)->linksPresent);
    // No new header is needed, since page 0x200 is still the current page of magazine 2 in this
    // decoder.
    ttxtest::feed(e, {damaged});
    // The damaged second link is lost alone; its neighbours keep their values and places.
    EXPECT_EQ(find(e, 0x200, 0)->links, (std::array<int32_t, 5>{0x201, -1, -1, -1, 0x2B3}));
}

TEST(TtxDecoder, EnhancementTriplets) {
    teletext::TtxDecoder d;
    Bytes x26 = enhancementPacket(1, 3, {{41, 0x04, 0}, {10, 0x12, 'e'}});
    // The index skips two address bytes, the designation byte and the three bytes of the first
    // triplet.
    x26[2 + 1 + 3 + 1] ^= 0x21;  // two errors in the second triplet
    ttxtest::feed(d, {headerPacket(1, 0x00, 0, {}, ""), x26});
    const teletext::TtxSubpage* s = find(d, 0x100, 0);
    ASSERT_TRUE(s->enhancements);
    // Packets are filed by designation, here 3, so entry 0 has to stay absent.
    const teletext::X26Packet& p = (*s->enhancements)[3];
    EXPECT_TRUE(p.present);
    EXPECT_TRUE(p.triplets[0].valid);
    EXPECT_EQ(p.triplets[0].address, 41);
    EXPECT_EQ(p.triplets[0].mode, 0x04);
    EXPECT_FALSE(p.triplets[1].valid);
    // Two triplets were given; the next one reads back as the filler, address 63 with mode 0x1F.
    EXPECT_EQ(p.triplets[2].address, 63);
    EXPECT_EQ(p.triplets[2].mode, 0x1F);
    EXPECT_FALSE((*s->enhancements)[0].present);
}

TEST(TtxDecoder, APageKeepsItsEightyLatestSubpages) {
    teletext::TtxDecoder d;
    // Subcodes 0 to 80 make 81 subpages, one more than a page keeps, so the first must go.
    for (uint16_t code = 0; code <= 80; ++code) ttxtest::feed(d, {headerPacket(1, 0x00, code, {}, "")});
    // This reference is used again after more packets, so the page's entry must stay in place
    // while its subpages change.
    const auto& subpages = d.pages.at(0x100);
    EXPECT_EQ(subpages.size(), 80u);
    EXPECT_EQ(subpages.count(0), 0u);
    EXPECT_EQ(subpages.count(80), 1u);
    // Re-received subpages are the latest again: 1 survives, 2 goes.
    ttxtest::feed(d, {headerPacket(1, 0x00, 1, {}, ""), headerPacket(1, 0x00, 81, {}, "")});
    EXPECT_EQ(subpages.count(1), 1u);
    EXPECT_EQ(subpages.count(2), 0u);
    // The evicted subpage was current for nobody; the new one is.
    EXPECT_EQ(d.current[1], &subpages.at(81));
}

TEST(TtxDecoder, ASessionKeepsABoundedNumberOfSubpages) {
    teletext::TtxDecoder d;
    // 2040 pages of 8 magazines with up to 9 subpages each: more than the bound.
    size_t fed = 0;
    // The bound is tested between rounds of 2040 headers, so a started round is fed to its end.
    for (uint16_t code = 0; code < 9 && fed <= teletext::kMaxSubpages + 100; ++code)
        for (uint8_t mag = 1; mag <= 8; ++mag)
            for (int page = 0; page < 255; ++page, ++fed) ttxtest::feed(d, {headerPacket(mag, uint8_t(page), code, {}, "")});
    EXPECT_EQ(d.byStamp.size(), teletext::kMaxSubpages);
    size_t stored = 0;
    // Counts the stored subpages by walking the pages; the total has to match byStamp, or eviction
    // has left the two out of step.
    for (const auto& [page, subs] : d.pages) stored += subs.size();
    EXPECT_EQ(stored, teletext::kMaxSubpages);
    // The oldest went first: subcode 0 of page 100 is gone, the newest stays.
    EXPECT_EQ(find(d, 0x100, 0), nullptr);
    // The magazine is the page number shifted down: the last header was for page 0x8FE, so this
    // reads current[8].
    EXPECT_NE(find(d, d.headerPage, d.current[d.headerPage >> 8]->subcode), nullptr);
}

// ---- the store shared by a registry's sessions ------------------------------------

// Headers of `count` new subpages: pages 000-0FE of magazine `mag` with
// subcodes from `firstCode` on.
void addSubpages(teletext::TtxDecoder& d, uint8_t mag, int count, uint16_t firstCode = 0) {
    // Page bytes run from 0 to 254, because 0xFF is a time-filling header that stores no page.
    // After 255 pages the subcode goes up by one: i = 300 gives page byte 45 with the next
    // subcode.
    for (int i = 0; i < count; ++i) ttxtest::feed(d, {headerPacket(mag, uint8_t(i % 255), uint16_t(firstCode + i / 255), {}, "")});
}

TEST(TtxPagePool, TheLargestSessionMakesRoom) {
    // Declared before the decoders so that it is destroyed after them, since a decoder that goes
    // away gives its share back to the pool.
    teletext::TtxPagePool pool(100);
    teletext::TtxDecoder big, small;
    pool.join(big);
    pool.join(small);
    addSubpages(big, 1, 90);
    addSubpages(small, 2, 10);
    EXPECT_EQ(pool.used(), 100u);
    // The pool is full: the small session's new subpages come out of the
    // big one, its oldest first, until both hold as many.
    addSubpages(small, 2, 30, 1);
    // 90 - 30 = 60 for the big session and 10 + 30 = 40 for the small one; the total stays at 100.
    EXPECT_EQ(big.byStamp.size(), 60u);
    EXPECT_EQ(small.byStamp.size(), 40u);
    EXPECT_EQ(find(big, 0x100, 0), nullptr);
    // Page 0x100 + 89 was the big session's latest, so it outlives the 30 that were dropped.
    EXPECT_NE(find(big, 0x100 + 89, 0), nullptr);
    // Then each session makes room for itself.
    addSubpages(small, 2, 40, 2);
    addSubpages(big, 1, 5, 3);
    // The first 10 of the small session's 40 bring both to 50, and the other 30 replace its own
    // oldest. The big session's 5 then replace 5 of its own.
    EXPECT_EQ(big.byStamp.size(), 50u);
    EXPECT_EQ(small.byStamp.size(), 50u);
    EXPECT_EQ(pool.used(), 100u);
    // A subpage that is received again takes no room.
    addSubpages(small, 2, 1, 2);
    EXPECT_EQ(pool.used(), 100u);
    // A closed session's subpages no longer count.
    {
        teletext::TtxDecoder gone;
        pool.join(gone);
        addSubpages(gone, 3, 20);
        // The newcomer's 20 come out of the other two sessions, so the pool is still exactly full.
        EXPECT_EQ(pool.used(), 100u);
        EXPECT_EQ(gone.byStamp.size(), 20u);
    }
    // The decoder left its scope, which took its 20 subpages out of the count.
    EXPECT_EQ(pool.used(), 80u);
}

TEST(TtxRegistry, SessionsShareABoundedStore) {
    // 18,360 subpages: every page of the eight magazines with nine subcodes.
    std::vector<Bytes> units;
    for (uint16_t code = 0; code < 9; ++code)
        for (uint8_t mag = 1; mag <= 8; ++mag)
            for (int page = 0; page < 255; ++page) units.push_back(dataUnit(headerPacket(mag, uint8_t(page), code, {}, "")));
    Bytes fill;
    uint8_t cc = 0;
    // Each PES carries up to 32 units; std::min shortens the last slice, as 18,360 is 573 times 32
    // plus 24.
    for (size_t at = 0; at < units.size(); at += 32)
        tsbuild::append(fill, tsbuild::packetizePes(ttxtest::kPid, cc,
                                                   teletextPes(1000, std::vector<Bytes>(units.begin() + std::ptrdiff_t(at),
                                                                                        units.begin() + std::ptrdiff_t(std::min(units.size(), at + 32))))));

    teletext::TtxRegistry registry;
    std::vector<teletext::TtxUpdate> updates;
    const int32_t small = registry.open(ttxtest::kPid).value();
    // Fed first, so its page is the oldest in the registry and would be lost if age alone decided
    // what is dropped.
    ASSERT_TRUE(registry.feed(small, ttxtest::stream({headerPacket(1, 0x00, 0, {}, "mine"), rowPacket(1, 1, "kept")}), false, updates));
    std::vector<int32_t> full;
    for (int i = 0; i < 3; ++i) {
        full.push_back(registry.open(ttxtest::kPid).value());
        ASSERT_TRUE(registry.feed(full.back(), fill, false, updates));
    }
    EXPECT_EQ(registry.subpages(), teletext::kMaxPoolSubpages);
    std::optional<teletext::TtxPageView> view;
    ASSERT_TRUE(registry.page(small, 0x100, 0, view));
    ASSERT_TRUE(view.has_value());
    // The filled sessions are larger and gave way instead. A row is 40 columns wide, so four
    // letters leave 36 spaces.
    EXPECT_EQ(ttxtest::text(view->rows[1]), "kept" + std::string(36, ' '));

    ASSERT_TRUE(registry.close(full[0]));
    // The store was full; closing a filled session must free its part at once.
    EXPECT_LT(registry.subpages(), teletext::kMaxPoolSubpages);
}

// ---- whole PES packets through a session ------------------------------------------

std::vector<teletext::TtxUpdate> feedStream(teletext::TtxSession& s, const Bytes& data, bool flush = false) {
    std::vector<teletext::TtxUpdate> updates;
    teletext::feedSession(s, data, flush, updates);
    return updates;
}

TEST(TtxSession, OneUpdatePerPesOfTeletext) {
    teletext::TtxSession s(ttxtest::kPid);
    Bytes first = ttxtest::stream({headerPacket(1, 0x00, 0, {}, "Clock 12:00"), rowPacket(1, 1, "a"),
                                   headerPacket(2, 0x50, 7, {}, ""), headerPacket(1, 0x01, 3, {}, "Clock 12:01")},
                                  9000);
    Bytes notTeletext = ttxtest::stream({headerPacket(1, 0x02, 0, {}, "")}, 9100, 0x20);
    Bytes empty = ttxtest::stream({}, 9200);
    auto updates = feedStream(s, tsbuild::cat({first, notTeletext, empty}));
    // Three PES packets give two updates: the one with data identifier 0x20 is not teletext and
    // yields none.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].pts, 9000);
    // The pages come ordered by number, not by arrival: 0x250 was received before 0x101.
    EXPECT_EQ(updates[0].pages, (std::vector<std::pair<int32_t, int32_t>>{{0x100, 0}, {0x101, 3}, {0x250, 7}}));
    EXPECT_TRUE(updates[0].hasHead);
    // The head is that of the last header in the PES, whatever its page.
    EXPECT_EQ(updates[0].headPage, 0x101);
    std::string head(40, ' ');
    head.replace(8, 11, "Clock 12:01");
    EXPECT_EQ(ttxtest::text(updates[0].head), head);
    // The PES that is not teletext still moved the clock.
    EXPECT_EQ(updates[1].pts, 9200);
    // A teletext PES without units still gives an update, with its own pts and no pages.
    EXPECT_TRUE(updates[1].pages.empty());
    EXPECT_EQ(s.decoder.pages.count(0x102), 0u);
}

// The row belongs to no page yet, but its PES still counts as teletext and gives an update, just
// without a head.
TEST(TtxSession, NoHeadBeforeTheFirstHeader) {
    teletext::TtxSession s(ttxtest::kPid);
    auto updates = feedStream(s, ttxtest::stream({rowPacket(1, 1, "a")}));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_FALSE(updates[0].hasHead);
}

TEST(TtxSession, TheDeclaredLengthEndsThePes) {
    // Two units in one packet, but the PES declares itself to end after
    // the first: the second is stuffing as far as the decoder knows.
    Bytes pes = teletextPes(500, {dataUnit(headerPacket(1, 0x00, 0, {}, "")), dataUnit(headerPacket(1, 0x77, 0, {}, ""))});
    // 45 bytes of PES header, the data identifier and three 46-byte units make 184, the payload of
    // one transport packet. Two of the units are given here; the third is padding.
    ASSERT_EQ(pes.size(), 184u);
    const size_t end = 45 + 1 + 46;  // PES header, data_identifier, one unit
    // The length field counts from after its own last byte, the sixth of the PES: 92 - 6 = 86,
    // written as 0x00 0x56.
    pes[4] = uint8_t((end - 6) >> 8);
    pes[5] = uint8_t(end - 6);
    uint8_t cc = 0;
    teletext::TtxSession s(ttxtest::kPid);
    auto updates = feedStream(s, tsbuild::packetizePes(ttxtest::kPid, cc, pes));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(s.decoder.pages.count(0x100), 1u);
    EXPECT_EQ(s.decoder.pages.count(0x177), 0u);
}

TEST(TtxSession, UnitsThatAreNotTeletextAreSkipped) {
    Bytes unit = dataUnit(headerPacket(1, 0x00, 0, {}, ""));
    Bytes wrongId = unit;
    // Byte 0 of a unit is its id and byte 3 its framing code. Each copy spoils one of them, so
    // each must be refused for that reason alone.
    wrongId[0] = 0x04;
    Bytes wrongFraming = unit;
    wrongFraming[3] = 0xE5;
    Bytes subtitleUnit = dataUnit(headerPacket(2, 0x00, 0, {}, ""), 0x03);
    teletext::TtxDecoder d;
    // The bad and stuffing units come first, so the walk has to step over them to reach the
    // subtitle unit, whose id 0x03 is accepted as well.
    EXPECT_TRUE(teletext::decodePayload(d, tsbuild::cat({Bytes{0x10}, wrongId, wrongFraming, stuffingUnit(), subtitleUnit})));
    EXPECT_EQ(d.pages.size(), 1u);
    EXPECT_EQ(d.pages.count(0x200), 1u);
    // A data identifier of 0x1F is teletext even with no units behind it; 0x0F lies outside the
    // range, and an empty payload has no identifier at all.
    EXPECT_TRUE(teletext::decodePayload(d, Bytes{0x1F}));
    EXPECT_FALSE(teletext::decodePayload(d, Bytes{0x0F, 0x02}));
    EXPECT_FALSE(teletext::decodePayload(d, Bytes{}));
    // A unit that overruns the payload ends the walk.
    Bytes cut = tsbuild::cat({Bytes{0x10}, unit});
    cut.pop_back();
    teletext::TtxDecoder e;
    // The result tells whether the payload is teletext, not whether units were decoded, so it is
    // true although the unit is one byte short and no page is stored.
    EXPECT_TRUE(teletext::decodePayload(e, cut));
    EXPECT_TRUE(e.pages.empty());
}

}  // namespace
