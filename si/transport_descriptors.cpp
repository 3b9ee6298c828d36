// The descriptors of a transport-stream entry in a network or bouquet table:
// delivery systems, frequency and cell lists, service lists, target regions
// and the logical channel numbers of the operators we understand.
#include <cstdio>

#include "descriptors.h"
#include "ids.h"
#include "tables.h"
#include "ts/dvb_time.h"

namespace si {

namespace {

// Private data specifiers under which operator descriptors are understood.
constexpr uint32_t kPdsEacem = 0x00000028;
constexpr uint32_t kPdsNordig = 0x00000029;
constexpr uint32_t kPdsBskyb = 0x00000002;
constexpr uint32_t kPdsFreesat = 0x46534154;

using ts::bcdNumber;

// The code is the index into the table; codes from 10 up read as "auto".
const char* fecName(uint8_t code) {
    static constexpr const char* kNames[] = {"auto", "1/2", "2/3", "3/4", "5/6", "7/8", "8/9", "3/5", "4/5", "9/10"};
    return code < 10 ? kNames[code] : "auto";
}

// The four BCD digits are tenths of a degree: 0x0192 with east set gives 192 and so "19.2E".
std::string orbitalText(uint16_t bcdPosition, bool east) {
    uint32_t v = bcdNumber(bcdPosition, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u%c", v / 10, v % 10, east ? 'E' : 'W');
    return text;
}

// A binary frequency in 10 Hz units as kHz; all ones means "not given".
uint32_t tenHertzToKHz(uint32_t v) { return v == 0xFFFFFFFF ? 0 : v / 100; }

// Reads one descriptor loop into one transport entry. Feed descriptor() in loop order, because a
// private data specifier governs the descriptors after it and several handlers yield to values
// already set, then call finish() once. An instance carries state from descriptor to descriptor,
// so it must not be reused for another loop.
class TransportDescriptors {
public:
    // bouquetLcns is written through without a null check in Bouquet mode, so that mode needs a
    // real vector. The references must outlive the parser.
    TransportDescriptors(SiState& st, SiTransport& t, LoopMode mode, std::vector<SiLcn>* bouquetLcns)
        : st_(st), t_(t), mode_(mode), bouquetLcns_(bouquetLcns) {}

    void descriptor(uint8_t tag, Reader d) {
        switch (tag) {
            case tag::kSatelliteDelivery: satellite(d); break;
            case tag::kCableDelivery: cable(d); break;
            case tag::kTerrestrialDelivery: terrestrial(d); break;
            case tag::kPrivateDataSpecifier:
                if (d.size() < 4) noteTruncation(st_);
                // The specifier holds until the next one. One that is too short resets it to 0, so
                // later operator descriptors are not read under the previous operator's rules.
                pds_ = d.size() >= 4 ? d.u32() : 0;
                break;
            case tag::kServiceList: serviceList(d); break;
            case tag::kFrequencyList: frequencyList(d); break;
            case tag::kCellList: cellList(d); break;
            case tag::kS2SatelliteDelivery: s2(d); break;
            case tag::kExtension: extension(d); break;
            case tag::kLogicalChannel:
            case tag::kHdSimulcastLogicalChannel: logicalChannels(tag, d); break;
            case tag::kSkyChannel:
                // The same tag means different things to different operators, so it is read only
                // under the matching specifier.
                if (mode_ == LoopMode::Bouquet && pds_ == kPdsBskyb) bskybChannels(d);
                break;
            case tag::kFreesatChannel:
                if (mode_ == LoopMode::Bouquet && pds_ == kPdsFreesat) freesatChannels(d);
                break;
            default: break;
        }
    }

    // What can only be settled once the whole loop has been read.
    void finish() {
        // Written after the loop so that these entries replace the standard numbers stored for the
        // same service by logicalChannels().
        for (const auto& [sid, entry] : hdSimulcast_) st_.nitLcns[{t_.onid, t_.tsid}][sid] = entry;
        // Fallbacks in order: a frequency set by a delivery descriptor stays, then the first T2
        // cell frequency is tried, then the first entry of the frequency list.
        if (t_.freqKHz == 0) t_.freqKHz = t2CellFrequency_.value_or(0);
        if (t_.freqKHz == 0 && !t_.frequencies.empty()) t_.freqKHz = t_.frequencies.front();
    }

private:
    void satellite(Reader d) {
        // The fixed body is 4 + 2 + 1 + 4 = 11 bytes; a shorter one changes nothing in the entry.
        if (d.size() < 11) return noteTruncation(st_);
        uint32_t frequency = d.u32();
        uint16_t orbital = d.u16();
        uint8_t flags = d.u8();
        uint32_t rateAndFec = d.u32();
        bool s2 = flags & 0x04;
        // Eight BCD digits in units of 10 kHz: 0x01195350 is 1195350, giving 11953500 kHz.
        t_.freqKHz = bcdNumber(frequency, 8) * 10;
        t_.orbital = orbitalText(orbital, flags & 0x80);
        // Bits 5 and 6 pick the letter. With flags 0xA1 bit 7 says east, 0xA1 >> 5 & 3 is 1, so
        // "V", and the low two bits give "qpsk".
        t_.polarization = "HVLR"[flags >> 5 & 3];
        uint8_t rolloff = flags >> 3 & 3;
        // Only S2 carries a roll-off code. Code 3 has no table entry and leaves the earlier value
        // in place.
        if (!s2) {
            t_.rolloff = 0.35;
        } else if (rolloff < 3) {
            static constexpr double kRolloffs[] = {0.35, 0.25, 0.20};
            t_.rolloff = kRolloffs[rolloff];
        }
        static constexpr const char* kModulations[] = {"auto", "qpsk", "8psk", "16qam"};
        t_.modulation = kModulations[flags & 3];
        // If s2x() ran earlier in the loop, its system name is kept.
        if (!t_.s2x) t_.system = s2 ? "dvbs2" : "dvbs";
        // The low 4 bits are the FEC code and the upper 28 are seven BCD digits in tenths of a
        // ksymbol/s. 0x02750003 gives 275000 / 10 = 27500.0 and code 3, "3/4".
        t_.symbolRateKsps = bcdNumber(rateAndFec >> 4, 7) / 10.0;
        t_.fec = fecName(rateAndFec & 0x0F);
    }

    void cable(Reader d) {
        if (d.size() < 11) return noteTruncation(st_);
        uint32_t frequency = d.u32();
        d.skip(2);  // reserved, FEC_outer
        uint8_t modulation = d.u8();
        uint32_t rateAndFec = d.u32();
        static constexpr const char* kModulations[] = {"auto", "qam16", "qam32", "qam64", "qam128", "qam256"};
        t_.system = "dvbc";
        // The cable unit is 100 Hz, not the satellite's 10 kHz, so this divides: 0x03060000 is
        // 3060000, giving 306000 kHz.
        t_.freqKHz = bcdNumber(frequency, 8) / 10;
        t_.modulation = modulation < 6 ? kModulations[modulation] : "auto";
        t_.symbolRateKsps = bcdNumber(rateAndFec >> 4, 7) / 10.0;
        t_.fec = fecName(rateAndFec & 0x0F);
    }

    void terrestrial(Reader d) {
        // A body under 11 bytes is noted as cut, but the first 5 already hold the frequency and
        // bandwidth and are still used.
        if (d.size() < 11) noteTruncation(st_);
        if (d.size() < 5) return;
        t_.freqKHz = tenHertzToKHz(d.u32());
        static constexpr int32_t kBandwidths[] = {8, 7, 6, 5, 8, 8, 8, 8};
        // The top three bits are the code, so the index is 0 to 7; codes 4 to 7 fall back to 8
        // MHz.
        t_.bandwidthMHz = kBandwidths[d.u8() >> 5];
        // A T2 descriptor read earlier in the loop keeps its system name.
        if (t_.system != "dvbt2") t_.system = "dvbt";
    }

    void serviceList(Reader d) {
        // Leftover bytes are noted, yet the whole 3-byte entries before them are kept.
        if (d.size() % 3 != 0) noteTruncation(st_);
        while (d.remaining() >= 3) {
            SiTransportService s;
            s.serviceId = d.u16();
            s.serviceType = d.u8();
            t_.services.push_back(s);
        }
    }

    void frequencyList(Reader d) {
        // One coding byte is followed by 4-byte frequencies, so a whole descriptor leaves
        // remainder 1: 9 bytes are the coding and two entries.
        if (d.size() % 4 != 1) noteTruncation(st_);
        uint8_t coding = d.u8() & 0x03;
        while (d.remaining() >= 4) {
            uint32_t v = d.u32();
            uint32_t kHz = 0;
            // The coding selects the unit: 1 as in satellite(), 2 as in cable(), 3 as in
            // terrestrial(). Coding 0 leaves kHz at 0 and so adds nothing.
            if (coding == 1) kHz = bcdNumber(v, 8) * 10;
            if (coding == 2) kHz = bcdNumber(v, 8) / 10;
            if (coding == 3) kHz = tenHertzToKHz(v);
            if (kHz != 0) t_.frequencies.push_back(kHz);
        }
    }

    void cellList(Reader d) {
        while (!d.empty()) {
            // The fixed part of a cell is 2 + 2 + 2 + 3 + 1 = 10 bytes. Cells read before a cut
            // one stay in the list.
            if (d.remaining() < 10) return noteTruncation(st_);
            SiCell c;
            c.cellId = d.u16();
            int16_t latitude = int16_t(d.u16());
            int16_t longitude = int16_t(d.u16());
            uint32_t extent = d.u24();
            size_t subcells = d.u8();
            if (subcells > d.remaining()) return noteTruncation(st_);
            d.skip(subcells);
            // Position and extent all zero is taken as no position given.
            c.hasPosition = latitude != 0 || longitude != 0 || extent != 0;
            // Signed 16-bit fractions of the full range: 16384 is 45 degrees of latitude, and for
            // the longitude below 90 degrees.
            c.lat = latitude * 90.0 / 32768;
            c.lon = longitude * 180.0 / 32768;
            t_.cells.push_back(c);
        }
    }

    void s2(Reader d) {
        if (d.empty()) return noteTruncation(st_);
        uint8_t flags = d.peek(0);
        if (!(flags & 0x40)) return;  // a single input stream
        // With bit 0x80 set, a 3-byte scrambling index sits between the flags and the stream
        // identifier: flags 0xC0 put it at offset 4, 0x40 at offset 1.
        size_t at = (flags & 0x80) ? 4 : 1;
        if (at >= d.size()) return noteTruncation(st_);
        t_.isi = d.peek(at);
    }

    void extension(Reader d) {
        if (d.empty()) return;
        // Only peeked, so the handlers still find the extension byte in front, count it in their
        // size checks and skip it themselves.
        switch (d.peek(0)) {
            case tagExtension::kT2Delivery: t2(d); break;
            case tagExtension::kTargetRegion: targetRegion(d); break;
            case tagExtension::kC2Delivery: c2(d); break;
            case tagExtension::kS2xSatelliteDelivery: s2x(d); break;
            default: break;
        }
    }

    void t2(Reader d) {
        if (d.size() == 2 || d.size() == 3) return noteTruncation(st_);
        if (d.size() < 4) return;
        d.skip(1);  // tag extension
        t_.system = "dvbt2";
        t_.plpId = d.u8();
        t_.t2SystemId = d.u16();
        // Extension, PLP and system identifier alone make a valid short form of 4 bytes, without
        // bandwidth or cells.
        if (d.size() < 6) return;
        static constexpr int32_t kBandwidths[] = {8, 7, 6, 5, 10, 1};  // 1.712 MHz kept as 1
        uint8_t bandwidth = d.u8() >> 2 & 0x0F;
        // A bandwidth code from 6 up leaves the earlier value unchanged.
        if (bandwidth < 6) t_.bandwidthMHz = kBandwidths[bandwidth];
        // This flag decides the layout of the cells below: a counted list of frequencies when set,
        // a single one otherwise.
        bool tfs = d.u8() & 0x01;
        while (!d.empty()) {
            if (!t2Cell(d, tfs)) return noteTruncation(st_);
        }
    }

    // One cell of a T2 descriptor; false when it does not fit.
    bool t2Cell(Reader& d, bool tfs) {
        d.u16();  // cell_id
        std::optional<uint32_t> frequency;
        if (tfs) {
            size_t length = d.u8();
            // The length byte counts bytes, not frequencies, so it must be a multiple of 4. Length
            // 0 is accepted and gives no frequency.
            if (!d.ok() || length > d.remaining() || length % 4 != 0) return false;
            Reader frequencies = d.take(length);
            if (length >= 4) frequency = frequencies.u32();
        } else {
            frequency = d.u32();
        }
        size_t subcells = d.u8();
        // Reads past the end show up in d.ok(), which is tested before any value from this cell is
        // used.
        if (!d.ok() || subcells > d.remaining()) return false;
        d.skip(subcells);
        // The first cell that has a frequency decides; finish() uses it only when t_.freqKHz is
        // still 0.
        if (frequency && !t2CellFrequency_) t2CellFrequency_ = tenHertzToKHz(*frequency);
        return true;
    }

    void targetRegion(Reader d) {
        if (d.size() < 4) return noteTruncation(st_);
        d.skip(1);  // tag extension
        std::string country = printableAscii(d.chars(3));
        // With no entries after it, the country itself is the region.
        if (d.empty()) addRegion(country);
        while (!d.empty()) {
            uint8_t flags = d.u8();
            int depth = flags & 0x03;
            static constexpr size_t kCodeBytes[] = {0, 1, 2, 4};
            // An own country takes 3 bytes, and the codes take 1, 2 or 4 because the third level
            // is 16 bits wide. Flags 0x07 need 3 + 4 = 7 bytes.
            size_t need = ((flags & 0x04) ? 3 : 0) + kCodeBytes[depth];
            if (need > d.remaining()) return noteTruncation(st_);
            // A country given here holds for this entry alone. With country "GBR", flags 0x02 and
            // bytes 1 and 5, the region becomes "GBR/1/5".
            std::string region = (flags & 0x04) ? printableAscii(d.chars(3)) : country;
            // Appended piece by piece: GCC 12 misreads "/" + to_string(...) as
            // an overlapping copy.
            auto level = [&region](unsigned code) {
                region += '/';
                region += std::to_string(code);
            };
            if (depth >= 1) level(d.u8());
            if (depth >= 2) level(d.u8());
            if (depth >= 3) level(d.u16());
            addRegion(region);
        }
    }

    // Keeps the regions unique and in the order first seen.
    void addRegion(const std::string& region) {
        for (const std::string& known : t_.targetRegions) {
            if (known == region) return;
        }
        t_.targetRegions.push_back(region);
    }

    void c2(Reader d) {
        if (d.size() < 8) return noteTruncation(st_);
        d.skip(1);  // tag extension
        SiC2 c;
        c.plpId = d.u8();
        c.dataSliceId = d.u8();
        // Given in Hz, unlike the other delivery descriptors: 306000000 becomes 306000 kHz.
        c.tuningFreqKHz = d.u32() / 1000;
        uint8_t b = d.u8();
        c.tuningFreqType = b >> 6;
        uint8_t symbolDuration = b >> 3 & 0x07;
        // Duration code 0 means 8 MHz and 1 means 6 MHz; other codes give 0. A byte of 0x48 is
        // tuning type 1 and code 1, so 6 MHz.
        c.bandwidthMHz = symbolDuration == 0 ? 8 : symbolDuration == 1 ? 6 : 0;
        t_.c2 = c;
        // System and frequency are only filled in where earlier descriptors left them unset; the
        // full C2 data is in t_.c2.
        if (t_.system.empty()) t_.system = "dvbc2";
        if (t_.freqKHz == 0) t_.freqKHz = c.tuningFreqKHz;
    }

    void s2x(Reader d) {
        size_t at = (d.peek(2) & 0x20) ? 6 : 3;  // after the scrambling sequence index, if any
        if (d.size() < at + 11) return noteTruncation(st_);
        d.skip(at);
        uint32_t frequency = d.u32();
        uint16_t orbital = d.u16();
        uint8_t flags = d.u8();
        // Here the top 4 bits are dropped and the seven BCD digits are the low 28, whereas
        // satellite() has its FEC code in the low 4.
        uint32_t rate = d.u32() & 0x0FFFFFFF;
        t_.s2x = true;
        t_.system = "dvbs2";
        // A frequency already set keeps its orbital position, polarization and rate too, so values
        // of two carriers are not mixed.
        if (t_.freqKHz == 0) {
            t_.freqKHz = bcdNumber(frequency, 8) * 10;
            t_.orbital = orbitalText(orbital, flags & 0x80);
            t_.polarization = "HVLR"[flags >> 5 & 3];
            static constexpr double kRolloffs[] = {0.35, 0.25, 0.20, 0, 0.15, 0.10, 0.05, 0};
            // A 0 in the table marks a code without a roll-off and leaves t_.rolloff alone.
            if (double r = kRolloffs[flags & 0x07]; r > 0) t_.rolloff = r;
            t_.symbolRateKsps = bcdNumber(rate, 7) / 10.0;
        }
        if ((flags & 0x10) && !d.empty()) t_.isi = d.u8();
    }

    void logicalChannels(uint8_t tag, Reader d) {
        if (d.size() % 4 != 0) noteTruncation(st_);
        if (mode_ == LoopMode::Actual) {
            // Without a specifier the numbers are accepted too. The last group of specifiers
            // counts for the standard tag only, not for the simulcast one.
            bool known = pds_ == 0 || pds_ == kPdsEacem || pds_ == 0x0000233A ||
                         (tag == tag::kLogicalChannel &&
                          (pds_ == kPdsNordig || pds_ == 0x00003200 || pds_ == 0x00003201));
            if (!known || d.size() < 4) return;
            // The number is 14 bits wide in one case and 10 in the others; the top bit is a
            // separate flag. With mask 0x03FF, 0x8065 gives number 101 and the flag set.
            uint16_t mask = tag == tag::kLogicalChannel && pds_ == kPdsNordig ? 0x3FFF : 0x03FF;
            while (d.remaining() >= 4) {
                uint16_t sid = d.u16();
                uint16_t word = d.u16();
                SiLcnEntry entry{word & mask, bool(word & 0x8000)};
                // HD simulcast numbers win over the standard ones, whatever the order.
                if (tag == tag::kLogicalChannel) {
                    st_.nitLcns[{t_.onid, t_.tsid}][sid] = entry;
                } else {
                    hdSimulcast_.emplace_back(sid, entry);
                }
            }
        } else if (mode_ == LoopMode::Bouquet && tag == tag::kLogicalChannel && pds_ == kPdsEacem) {
            while (d.remaining() >= 4) {
                uint16_t sid = d.u16();
                uint16_t word = d.u16();
                // This descriptor carries no region, hence -1 in the place where the other bouquet
                // lists put theirs.
                bouquetLcns_->push_back({t_.onid, t_.tsid, sid, word & 0x03FF, -1, (word & 0x8000) ? 1 : 0});
            }
        }
    }

    void bskybChannels(Reader d) {
        // A 2-byte region is followed by 9-byte entries: 20 bytes hold the region and two
        // channels.
        if (d.size() < 2 || (d.size() - 2) % 9 != 0) noteTruncation(st_);
        if (d.size() <= 10) return;
        int32_t region = d.u16();
        while (d.remaining() >= 9) {
            uint16_t sid = d.u16();
            d.skip(3);  // service type, channel id
            uint16_t number = d.u16();
            d.skip(2);
            // 0xFFFF stands for no number, so the service gets no entry.
            if (number == 0xFFFF) continue;
            bouquetLcns_->push_back({t_.onid, t_.tsid, sid, number, region, -1});
        }
    }

    // Each service has its own list of number and region pairs, so one service can add several
    // entries.
    void freesatChannels(Reader d) {
        while (!d.empty()) {
            if (d.remaining() < 5) return noteTruncation(st_);
            uint16_t sid = d.u16();
            d.skip(2);
            size_t length = d.u8();
            if (length > d.remaining()) return noteTruncation(st_);
            if (length % 4 != 0) noteTruncation(st_);
            // Taking the whole length, odd bytes included, puts d at the start of the next
            // service.
            Reader entries = d.take(length);
            while (entries.remaining() >= 4) {
                int32_t number = entries.u16() & 0x0FFF;
                int32_t region = entries.u16();
                bouquetLcns_->push_back({t_.onid, t_.tsid, sid, number, region, -1});
            }
        }
    }

    SiState& st_;
    SiTransport& t_;
    LoopMode mode_;
    std::vector<SiLcn>* bouquetLcns_;
    // 0 until a specifier has been read.
    uint32_t pds_ = 0;
    std::optional<uint32_t> t2CellFrequency_;
    // Held back until finish(), because a standard number for the same service may still follow in
    // the loop.
    std::vector<std::pair<uint16_t, SiLcnEntry>> hdSimulcast_;
};

}  // namespace

void parseTransportDescriptors(SiState& st, SiTransport& t, Reader loop, LoopMode mode,
                               std::vector<SiLcn>* bouquetLcns) {
    TransportDescriptors parser(st, t, mode, bouquetLcns);
    walkDescriptors(st, loop, false, [&](uint8_t tag, Reader d) { parser.descriptor(tag, d); });
    parser.finish();
}

}  // namespace si
