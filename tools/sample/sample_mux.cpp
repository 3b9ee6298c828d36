// Builds the sample multiplex that ships with the project. ffmpeg provides
// real picture and sound (see make_sample.sh, whose PIDs must match the plan
// below); this program drops ffmpeg's own tables and weaves in ours (PAT,
// PMTs with full component descriptors, SDT, NIT, EIT, TDT and TOT) plus
// DVB bitmap subtitles and teletext, paced by the stream's own PCR.
//
//   kv-sample-mux <ffmpeg-output.ts> <sample.ts>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "glyphs.h"
#include "ts/framer.h"
#include "ts/pmt.h"
#include "ts/psi.h"
#include "ts/section_collector.h"
#include "tsbuild.h"
#include "tsbuild_dvbsub.h"
#include "tsbuild_teletext.h"

namespace {

using tsbuild::Bytes;
using tsbuild::append;
using tsbuild::cat;

// Loads the whole of ffmpeg's output into memory, learns the PCR PIDs from its PMTs in a first
// pass, then in a second pass copies the planned audio and video packets in order. Before each
// copied packet, a schedule timed by the first service's PCR inserts whatever tables, teletext and
// subtitles have come due. PAT, SDT and NIT are built once, after the PCR PIDs are known; the
// other tables and the PES are rebuilt at each turn. Writer gathers the result and keeps the
// continuity counters of the generated PIDs, and the file is written after the whole pass has
// succeeded.
constexpr uint16_t kTsid = 0x0451;
constexpr uint16_t kOnid = 0x20FA;
constexpr uint16_t kNetworkId = 0x3001;
constexpr int64_t kEpoch = 1714586400;  // 2024-05-01 18:00:00 UTC, the sample's wall clock at its start
// Ticks of the 90 kHz clock shared by PTS and the PCR base, so PCR values can be compared and
// offset without conversion.
constexpr int64_t kSecond = 90000;
constexpr int64_t kPresentDelay = 63000;  // our PES are shown 0.7 s after they arrive, like ffmpeg's

// Decides where a component's packets come from: Ffmpeg ones are copied and must exist in the
// input, the other two are generated by the schedule in main.
enum class Source { Ffmpeg, Subtitles, Teletext };

struct Component {
    uint16_t pid;
    uint8_t streamType;
    Bytes descriptors;
    // The default lets plan() leave the source out for picture and sound.
    Source source = Source::Ffmpeg;
    std::string language = {};  // subtitles and teletext: the language of their text
};

struct Service {
    uint16_t sid;
    uint16_t pmtPid;
    uint8_t serviceType;  // 0x16 SD advanced codec, 0x01 MPEG-2 SD, 0x02 radio
    std::string name;
    std::vector<Component> components;
    // At least two are needed, because eitPresentFollowing reads entries 0 and 1 without a check.
    std::vector<std::string> events;  // titles: present, following, then the schedule
    uint16_t pcrPid = 0;              // learnt from ffmpeg's PMT
};

std::vector<Service> plan() {
    using namespace tsbuild;
    // Values here are tied to code further down. The subtitling pages 1 (eng) and 2 (deu) must
    // equal the page ids main passes to subtitleSet, and the teletext entries name magazine 1 page
    // 00 (index, page 100) and magazine 8 page 88 (subtitles, page 888), which indexPage and
    // subtitlePage send.
    return {
        {0x0101, 0x0100, 0x16, "Korvane One",
         {{0x0101, 0x1B, {}},
          {0x0102, 0x03, iso639("eng")},
          {0x0103, 0x03, iso639("deu")},
          {0x0104, 0x03, cat({iso639("eng", 3), supplementaryAudio(true, 1, "eng")})},
          {0x0105, 0x06, subtitling({{"eng", 0x10, 1, 1}}), Source::Subtitles, "eng"},
          {0x0106, 0x06, teletext({{"eng", 1, 1, 0x00}, {"eng", 2, 8, 0x88}}), Source::Teletext, "eng"}},
         {"Evening News", "Weather", "Nature Hour", "Late Film", "Night Music"}},
        {0x0102, 0x0200, 0x01, "Korvane Zwei",
         {{0x0201, 0x02, {}},
          {0x0202, 0x03, iso639("eng")},
          {0x0203, 0x06, cat({iso639("deu"), ac3()})},
          {0x0204, 0x06, subtitling({{"deu", 0x10, 2, 2}}), Source::Subtitles, "deu"},
          {0x0205, 0x06, teletext({{"deu", 1, 1, 0x00}}), Source::Teletext, "deu"}},
         {"Tagesschau", "Sport", "Krimi", "Nachtcafe", "Wetter"}},
        {0x0103, 0x0300, 0x02, "Korvane Radio", {{0x0301, 0x03, iso639("eng")}},
         {"Morning Jazz", "Classics", "News", "Chart Show", "Night Owls"}},
    };
}

// Row 0 is English and row 1 German, picked by the component's language. The lines stay within the
// characters renderText can draw, hence upper case without umlauts.
const std::vector<std::vector<std::string>> kSubtitleLines = {
    {"HELLO FROM THE SAMPLE", "THIS IS A DVB SUBTITLE", "DRAWN AS A BITMAP", "WITH AN OUTLINE", "SEE YOU SOON!"},
    {"HALLO AUS DEM BEISPIEL", "DIES IST EIN UNTERTITEL", "ALS BITMAP GEZEICHNET", "MIT KONTUR", "BIS BALD!"},
};

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // An empty file gives an empty buffer, which later fails in main because the planned PIDs are
    // not found.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- tables ---------------------------------------------------------------

Bytes pmtOf(const Service& s) {
    std::vector<tsbuild::Es> es;
    // The PMT lists the components in plan order, generated ones included. s.pcrPid must already
    // be set, so this may run only after main has matched the services to ffmpeg's PMTs.
    for (const Component& c : s.components) es.push_back({c.streamType, c.pid, c.descriptors});
    return tsbuild::pmt(s.sid, s.pcrPid, 0, es);
}

// Present event in section 0, following in section 1.
std::vector<Bytes> eitPresentFollowing(const Service& s) {
    using namespace tsbuild;
    // The genre byte is music for the radio service (type 0x02) and news for the television ones.
    Bytes content = contentDescriptor({uint8_t(s.serviceType == 0x02 ? 0x60 : 0x20)});
    // The two events join without a gap: the present one began 600 s before kEpoch and lasts 1800
    // s, so it ends at kEpoch + 1200, where the following one starts. Both sections give 1 as the
    // last section number, so a receiver knows the pair is complete.
    return {eit(0x4E, s.sid, kTsid, kOnid, 0,
                {{1, kEpoch - 600, 1800, 4, false,
                  cat({shortEvent("eng", s.events[0], "Live from the sample."), content, parentalRating("GBR", 0x05)})}},
                SectionOptions{0, 1}),
            eit(0x4E, s.sid, kTsid, kOnid, 0,
                {{2, kEpoch + 1200, 2700, 1, false, shortEvent("eng", s.events[1], "Coming up next.")}},
                SectionOptions{1, 1})};
}

Bytes eitSchedule(const Service& s) {
    using namespace tsbuild;
    std::vector<EitEvent> events;
    // Ids and times must agree with eitPresentFollowing, as both describe the same events. Event 1
    // starts at kEpoch - 600 for 1800 s, event 2 at kEpoch + 1200 for 2700 s, event 3 at kEpoch +
    // 3900.
    int64_t start = kEpoch - 600;
    for (size_t i = 0; i < s.events.size(); ++i) {
        uint32_t duration = i == 0 ? 1800 : 2700;
        events.push_back({uint16_t(1 + i), start, duration, 0, false, shortEvent("eng", s.events[i], "Scheduled.")});
        start += duration;
    }
    return eit(0x50, s.sid, kTsid, kOnid, 0, events);
}

// ---- subtitles --------------------------------------------------------------

Bytes subtitleSet(uint16_t page, uint8_t version, const std::string& line) {
    using namespace tsbuild::dvbsub;
    // The bitmap's own size becomes the region's size, so the object sits at 0,0 and fills it. The
    // line must give at least one row, since pixels[0] is read for the width.
    auto pixels = sample::renderText(line, 3);
    uint16_t w = uint16_t(pixels[0].size()), h = uint16_t(pixels.size());
    Region region;
    region.regionId = 0;
    region.version = version;
    region.width = w;
    region.height = h;
    region.depth = 1;  // 2-bit
    region.clutId = 0;
    region.fill = true;
    region.objects = {{0, 0, 0}};
    // Composition comes first, then the region, colours and pixels it refers to, and the end
    // marker closes the set. All four carry the same version, so a decoder takes them as one
    // update. The region is centred: a width of 360 starts at x = 180. The width must not exceed
    // 720, or the offset would go negative and wrap. Colour 1 is near white and 2 near black,
    // matching renderText's letter and outline codes.
    return pesData({displayDefinition(page, 0, 720, 576),
                    pageComposition(page, 5, version, 1, {{0, uint16_t((720 - w) / 2), 480}}),
                    regionComposition(page, region),
                    clutDefinition(page, 0, version,
                                   {{1, 235, 128, 128, 0}, {2, 16, 128, 128, 0}, {3, 210, 146, 16, 0}}),
                    objectData(page, 0, version, 2, pixels), endOfDisplaySet(page)});
}

Bytes subtitleClear(uint16_t page, uint8_t version) {
    using namespace tsbuild::dvbsub;
    // A page composition that lists no regions takes the previous line off the screen. It needs a
    // new version like any other update, or a decoder could treat it as a repeat.
    return pesData({pageComposition(page, 5, version, 0, {}), endOfDisplaySet(page)});
}

// ---- teletext --------------------------------------------------------------

std::string clockText(int64_t t) {
    // Starts with Thursday because day 0 of Unix time, 1 January 1970, was one. kEpoch / 86400 is
    // day 19844, and 19844 % 7 = 6 gives "Wed".
    static const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    int64_t day = t / 86400;
    int64_t secs = t % 86400;
    char buf[40];
    // The sample never leaves its first day, so the date is fixed text.
    std::snprintf(buf, sizeof buf, "%s 01 May %02d:%02d:%02d", days[day % 7], int(secs / 3600), int(secs / 60 % 60),
                  int(secs % 60));
    return buf;
}

std::vector<Bytes> indexPage(const Service& s, const std::string& lang, int64_t wall) {
    using namespace tsbuild::ttx;
    HeaderFlags flags;
    flags.nationalOption = lang == "deu" ? 1 : 0;
    // A name is cut to 12 characters but padded to 13, so at least one space parts it from the
    // clock: "Korvane Zwei" gets one, "Korvane One" two.
    std::string header = s.name.substr(0, 12);
    header.resize(13, ' ');
    header += clockText(wall);  // 19 characters: the header row's 32 in all
    // The header opens page 100, and the rows after it belong to that page, so it must come first.
    std::vector<Bytes> units{dataUnit(headerPacket(1, 0x00, 0, flags, header))};
    const bool german = lang == "deu";
    // The index is the teletext row number. Row 0 is the header, sent separately, and rows left
    // empty here are not transmitted.
    std::vector<std::string> rows(24);
    // 0x0D switches to double height, which also covers the row below, so row 2 stays empty.
    rows[1] = std::string("\x0D\x03") + (german ? "KORVANE VIDEOTEXT" : "KORVANE TELETEXT");
    rows[3] = std::string("\x14") + std::string(38, '\x7F');  // a blue mosaic bar
    rows[5] = german ? "\x07Willkommen im eingebauten Beispiel." : "\x07Welcome to the built-in sample.";
    // The colour code is a string of its own because a hex escape takes in every hex digit after
    // it: "\x06101" would be read as one oversized character.
    rows[7] = std::string("\x06") + (german ? "101 Nachrichten     102 Wetter" : "101 News            102 Weather");
    rows[8] = std::string("\x06") + (german ? "200 Sport           300 Programm" : "200 Sport           300 Guide");
    rows[10] = german ? "\x02Untertitel auf Seite 888" : "\x02Subtitles on page 888";
    // Red, green, yellow and cyan prompts, in the order of the coloured keys on a remote control.
    rows[23] = "\x01Index \x02News  \x03Sport \x06Guide";
    for (uint8_t r = 1; r < 24; ++r)
        if (!rows[r].empty()) units.push_back(dataUnit(rowPacket(1, r, rows[r])));
    // A time-filling header ends the page at once rather than at the next one.
    units.push_back(dataUnit(headerPacket(1, 0xFF, 0, flags, header)));
    return units;
}

std::vector<Bytes> subtitlePage(const std::string& line) {
    using namespace tsbuild::ttx;
    HeaderFlags flags;
    // Erasing the page with each header is what makes an empty line work as a clear: the old row
    // goes and no new one follows.
    flags.erasePage = true;
    flags.subtitle = true;
    flags.suppressHeader = true;
    std::vector<Bytes> units{dataUnit(headerPacket(8, 0x88, 0, flags, ""), 0x03)};
    if (!line.empty()) {
        // The doubled 0x0B and 0x0A open and close the box; on a subtitle page only boxed text is
        // displayed over the picture.
        std::string text = "\x0B\x0B" + line + "\x0A\x0A";
        // Centres the text in 40 columns, counting the four box codes. "HELLO FROM THE SAMPLE" has
        // 21 characters, so 25 with the codes and (40 - 25) / 2 = 7 leading spaces. The signed
        // arithmetic and the floor of 0 keep an overlong line from turning into a huge unsigned
        // count.
        std::string row(size_t(std::max<int>(0, (40 - int(text.size())) / 2)), ' ');
        units.push_back(dataUnit(rowPacket(8, 22, row + text), 0x03));
    }
    units.push_back(dataUnit(headerPacket(8, 0xFF, 0, flags, ""), 0x03));
    return units;
}

// ---- the multiplex -------------------------------------------------------------

class Writer {
public:
    Bytes out;
    // The map creates a PID's counter at 0 on first use. Tables that share a PID, such as TDT and
    // TOT on 0x14, share its counter too, so their packets form one unbroken count.
    void section(uint16_t pid, const Bytes& s) { append(out, tsbuild::packetizeSection(pid, cc_[pid], s)); }
    void sections(uint16_t pid, const std::vector<Bytes>& s) { append(out, tsbuild::packetizeSections(pid, cc_[pid], s)); }
    void pes(uint16_t pid, const Bytes& p) { append(out, tsbuild::packetizePes(pid, cc_[pid], p)); }
    // ffmpeg's packets go through unchanged, with their own continuity counters, so a generated
    // PID must never equal a copied one.
    void packet(std::span<const uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); }

private:
    std::map<uint16_t, uint8_t> cc_;
};

// Reads ffmpeg's PAT and PMTs to learn each programme's PCR PID.
std::map<uint16_t, uint16_t> pcrPidsByStream(std::span<const uint8_t> packets) {
    // Works in a single pass: a PMT PID is recognised once a PAT has named it, and PMT packets
    // before that are passed over. The map returned holds every stream PID listed in a PMT, so
    // main also uses it to check that a planned PID exists.
    ts::SectionCollector pat;
    std::map<uint16_t, ts::SectionCollector> pmts;
    std::map<uint16_t, uint16_t> pcrOf;
    std::vector<Bytes> sections;
    for (size_t at = 0; at + 188 <= packets.size(); at += 188) {
        ts::PacketRef p = ts::packetAt(packets, at);
        uint16_t pid = ts::packetPid(p);
        // The vector is reused, so it is emptied for each packet to avoid parsing earlier sections
        // again.
        sections.clear();
        if (pid == 0) {
            pat.collect(p, sections);
            for (const Bytes& s : sections) {
                ts::PatInfo info = ts::parsePat(s);
                // Programme 0 points to the NIT, not a PMT. try_emplace leaves an existing
                // collector alone, so a repeated PAT doesn't discard a half-gathered PMT.
                for (const ts::PatEntry& e : info.entries)
                    if (e.programNumber != 0) pmts.try_emplace(e.pid);
            }
        } else if (auto it = pmts.find(pid); it != pmts.end()) {
            it->second.collect(p, sections);
            for (const Bytes& s : sections) {
                ts::PmtInfo info = ts::parsePmt(s);
                if (!info.ok) continue;
                for (const ts::PmtStream& st : info.streams) pcrOf[st.pid] = info.pcrPid;
            }
        }
    }
    return pcrOf;
}

// The adaptation field must hold at least 7 bytes, one of flags and six of PCR, before the PCR
// flag in p[5] means that bytes 6 to 11 can be read.
bool hasPcr(ts::PacketRef p) { return ts::hasAdaptation(p) && p[4] >= 7 && (p[5] & 0x10); }

int64_t pcrBase(ts::PacketRef p) {
    // Joins the 33-bit base, 90 kHz, and leaves out the 27 MHz extension. Bytes 00 00 00 01 80
    // give 1 << 1 | 1 = 3. Call it only after hasPcr has returned true.
    return int64_t(p[6]) << 25 | int64_t(p[7]) << 17 | int64_t(p[8]) << 9 | int64_t(p[9]) << 1 | p[10] >> 7;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv-sample-mux <ffmpeg-output.ts> <sample.ts>\n");
        // Exit status 2 means wrong usage, 1 a failure while running.
        return 2;
    }
    try {
        Bytes input = readFile(argv[1]);
        ts::PacketFramer framer;
        // The span owns no bytes, so input and framer have to stay alive until the copying loop
        // has ended.
        std::span<const uint8_t> packets = framer.frame(input);

        std::vector<Service> services = plan();
        std::map<uint16_t, uint16_t> pcrOf = pcrPidsByStream(packets);
        std::set<uint16_t> fromFfmpeg;
        for (Service& s : services) {
            for (const Component& c : s.components) {
                if (c.source != Source::Ffmpeg) continue;
                // Checked before the operator[] below, which would otherwise insert a PCR PID of 0
                // for a missing stream.
                if (!pcrOf.count(c.pid)) throw std::runtime_error("ffmpeg's output lacks PID " + std::to_string(c.pid));
                fromFfmpeg.insert(c.pid);
                s.pcrPid = pcrOf[c.pid];
            }
        }
        // Read after the loop above has filled it in. This PID must also be one of the copied
        // components, because the copying loop drops other packets before it looks for a PCR.
        const uint16_t clockPid = services[0].pcrPid;

        // Programme number 0 announces the NIT's PID, 0x10.
        std::vector<tsbuild::Program> patEntries{{0, 0x10}};
        std::vector<tsbuild::SdtService> sdtServices;
        std::vector<std::pair<uint16_t, uint8_t>> serviceList;
        for (const Service& s : services) {
            patEntries.push_back({s.sid, s.pmtPid});
            sdtServices.push_back({s.sid, true, true, 4, false, tsbuild::serviceDescriptor(s.serviceType, "Korvane", s.name)});
            serviceList.push_back({s.sid, s.serviceType});
        }
        const Bytes pat = tsbuild::pat(kTsid, 0, patEntries);
        const Bytes sdt = tsbuild::sdt(kTsid, kOnid, 0, sdtServices);
        const Bytes nit = tsbuild::nit(kNetworkId, 0, tsbuild::networkName("Korvane Sample Network"),
                                       {{kTsid, kOnid, cat({tsbuild::serviceList(serviceList),
                                                            tsbuild::terrestrialDelivery(538000000)})}});

        Writer w;
        // -1 means that no PCR has been seen yet. start keeps the first value, now follows the
        // latest.
        int64_t start = -1, now = -1;  // 90 kHz, from the clock PID's PCR
        // Due times count from start. All being 0, the first call sends every table at once, ahead
        // of the first media packet.
        int64_t nextPsi = 0, nextSi = 0, nextTime = 0, nextText = 0, nextSubtitle = 0;
        int subtitleIndex = 0;
        uint8_t subtitleVersion = 0;
        auto runSchedule = [&] {
            // Before the first PCR, t stays 0: the tables go out once, then their due times lie
            // ahead and nothing repeats until the clock moves.
            int64_t t = now < 0 ? 0 : now - start;
            int64_t wall = kEpoch + t / kSecond;
            // Built on the raw PCR rather than on t, so our PES share the time base of ffmpeg's
            // own timestamps.
            int64_t pts = (now < 0 ? 0 : now) + kPresentDelay;
            if (t >= nextPsi) {
                w.section(0, pat);
                for (const Service& s : services) w.section(s.pmtPid, pmtOf(s));
                // Counted from t, not from the previous due time, so a jump in the PCR causes one
                // late sending and not a burst to catch up. PAT and PMTs repeat every 9000 ticks,
                // 0.1 s, to let a receiver tune in quickly.
                nextPsi = t + kSecond / 10;
            }
            if (t >= nextSi) {
                w.section(0x11, sdt);
                for (const Service& s : services) w.sections(0x12, eitPresentFollowing(s));
                nextSi = t + kSecond / 2;
            }
            // Once a second is enough for the NIT and the schedule, and it keeps the TDT and TOT
            // in step with the wall clock, whose unit is a whole second.
            if (t >= nextTime) {
                w.section(0x10, nit);
                for (const Service& s : services) w.section(0x12, eitSchedule(s));
                w.section(0x14, tsbuild::tdt(wall));
                w.section(0x14, tsbuild::tot(wall, {}));
                nextTime = t + kSecond;
            }
            if (now < 0) return;  // media timing starts with the first PCR
            if (t >= nextText) {
                for (const Service& s : services)
                    for (const Component& c : s.components)
                        if (c.source == Source::Teletext)
                            w.pes(c.pid, tsbuild::ttx::teletextPes(pts, indexPage(s, c.language, wall)));
                nextText = t + kSecond;
            }
            if (t >= nextSubtitle) {
                // Two seconds per line: shown for 1.5 s, then cleared.
                bool show = subtitleIndex % 2 == 0;
                size_t line = size_t(subtitleIndex / 2);
                // The version field has 4 bits, so 15 is followed by 0. It advances for clears as
                // well as for new lines, and all services share it.
                subtitleVersion = uint8_t((subtitleVersion + 1) & 0x0F);
                tsbuild::PesOptions o;
                o.pts = pts;
                o.dataAlignment = true;
                for (const Service& s : services)
                    for (const Component& c : s.components) {
                        if (c.source != Source::Subtitles) continue;
                        const auto& lines = kSubtitleLines[c.language == "deu" ? 1 : 0];
                        // Must match the page ids in plan()'s subtitling descriptors, or a
                        // receiver would look for a page that is never sent.
                        uint16_t page = c.language == "deu" ? 2 : 1;
                        Bytes data = show ? subtitleSet(page, subtitleVersion, lines[line % lines.size()])
                                          : subtitleClear(page, subtitleVersion);
                        w.pes(c.pid, tsbuild::pes(0xBD, data, o));
                    }
                // The teletext subtitle page follows the same lines.
                for (const Service& s : services)
                    for (const Component& c : s.components)
                        if (c.source == Source::Teletext && c.language == "eng") {
                            // Off the screen, the text is empty and subtitlePage sends just its
                            // two headers.
                            std::string text = show ? kSubtitleLines[0][line % kSubtitleLines[0].size()] : "";
                            w.pes(c.pid, tsbuild::ttx::teletextPes(pts, subtitlePage(text)));
                        }
                // 135000 ticks on and 45000 off make the two-second cycle.
                nextSubtitle = t + (show ? kSecond * 3 / 2 : kSecond / 2);
                ++subtitleIndex;
            }
        };

        for (size_t at = 0; at + 188 <= packets.size(); at += 188) {
            ts::PacketRef p = ts::packetAt(packets, at);
            uint16_t pid = ts::packetPid(p);
            if (!fromFfmpeg.count(pid)) continue;  // ffmpeg's own tables and anything else
            if (pid == clockPid && hasPcr(p)) {
                // Time moves only with the clock PID's PCRs; for packets in between, the schedule
                // sees the same t and sends nothing twice.
                now = pcrBase(p);
                if (start < 0) start = now;
            }
            // Runs after the clock update and before the copy, so whatever is due comes ahead of
            // the packet that made it due.
            runSchedule();
            w.packet(p);
        }

        // Opened only now, so a failure earlier on leaves an existing output file as it was.
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(w.out.data()), std::streamsize(w.out.size()));
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
        // Without any PCR, start is still -1 and the duration is given as 0.
        std::printf("%s: %zu bytes, %zu packets, %.1f s\n", argv[2], w.out.size(), w.out.size() / 188,
                    start < 0 ? 0.0 : double(now - start) / kSecond);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv-sample-mux: %s\n", e.what());
        return 1;
    }
}
