// Descriptors of the network and bouquet tables: delivery systems, lists of
// frequencies, cells and regions, and the operators' channel numbers.
#include "tsbuild.h"

#include "ts/dvb_time.h"

namespace tsbuild {

// Packs tuning parameters, cell and region data and channel numbers into the bit layouts of their
// descriptors, and returns each as finished bytes for a network or bouquet loop. Frequencies are
// rescaled to the unit each system uses, and the satellite and cable ones become BCD, so their hex
// digits read as the decimal value. The newer delivery systems and the target region go through
// extensionDescriptor, which puts a second tag inside the body. Masks cut oversized values to
// their field, so callers must keep them in range.
uint32_t bcdDigits(uint64_t value, int digits) { return ts::toBcdNumber(value, digits); }

Bytes extensionDescriptor(uint8_t tagExtension, const Bytes& body) {
    // The real tag is the first body byte, as 0x7F only says that an extended tag follows.
    Bytes b{tagExtension};
    append(b, body);
    return descriptor(0x7F, b);
}

Bytes privateDataSpecifier(uint32_t pds) {
    Bytes b;
    put32(b, pds);
    return descriptor(0x5F, b);
}

Bytes bouquetName(std::string_view name) { return descriptor(0x47, dvbText(name)); }

Bytes satelliteDelivery(const SatelliteDelivery& d) {
    Bytes b;
    // Eight digits in steps of 10 kHz: 11836500 kHz becomes 1183650 and is stored as 0x01183650.
    // The orbital position after it is in tenths of a degree, so 19.2 is 0x0192.
    put32(b, bcdDigits(d.freqKHz / 10, 8));
    put16(b, uint16_t(bcdDigits(d.orbitalTenths, 4)));
    b.push_back(uint8_t((d.east ? 0x80 : 0) | (d.polarization & 3) << 5 | (d.rolloff & 3) << 3 |
                        (d.s2 ? 0x04 : 0) | (d.modulation & 3)));
    // Seven BCD digits fill the upper 28 bits and the FEC code the last four: a rate of 275000
    // with FEC 3 gives 0x02750003.
    put32(b, bcdDigits(d.symbolRate, 7) << 4 | (d.fec & 0x0F));
    return descriptor(0x43, b);
}

Bytes cableDelivery(const CableDelivery& d) {
    Bytes b;
    // Cable counts in steps of 100 Hz, so kHz are multiplied rather than divided: 346000 kHz gives
    // 0x03460000. Widening first keeps the product from wrapping at 32 bits.
    put32(b, bcdDigits(uint64_t(d.freqKHz) * 10, 8));
    put16(b, 0xFFF2);  // reserved, FEC_outer RS(204/188)
    b.push_back(d.modulation);
    put32(b, bcdDigits(d.symbolRate, 7) << 4 | (d.fec & 0x0F));
    return descriptor(0x44, b);
}

Bytes s2Delivery(const S2Delivery& d) {
    Bytes b{uint8_t((d.scramblingSelector ? 0x80 : 0) | (d.multipleInputStreams ? 0x40 : 0) | 0x1F)};
    // The optional fields are written only when their flag above is set, since a reader uses the
    // flags to tell which bytes follow.
    if (d.scramblingSelector) put24(b, 0xFC0000 | (d.scramblingIndex & 0x3FFFF));
    if (d.multipleInputStreams) b.push_back(d.inputStreamId);
    return descriptor(0x79, b);
}

Bytes s2xDelivery(const S2xDelivery& d) {
    Bytes b;
    b.push_back(uint8_t(d.receiverProfiles << 3 | 0x07));
    b.push_back(uint8_t((d.mode & 3) << 6 | (d.scramblingSelector ? 0x20 : 0) | 0x1C | 0x03));
    if (d.scramblingSelector) put24(b, 0xFC0000 | (d.scramblingIndex & 0x3FFFF));
    put32(b, bcdDigits(d.freqKHz / 10, 8));
    put16(b, uint16_t(bcdDigits(d.orbitalTenths, 4)));
    b.push_back(uint8_t((d.east ? 0x80 : 0) | (d.polarization & 3) << 5 | (d.multipleInputStreams ? 0x10 : 0) |
                        0x08 | (d.rolloff & 7)));
    // No FEC is stored here, so the seven digits sit in the low 28 bits, unlike the shifted form
    // in satelliteDelivery.
    put32(b, 0xF0000000 | bcdDigits(d.symbolRate, 7));
    if (d.multipleInputStreams) b.push_back(d.inputStreamId);
    return extensionDescriptor(0x17, b);
}

Bytes t2Delivery(const T2Delivery& d) {
    Bytes b{d.plpId};
    put16(b, d.t2SystemId);
    // The short form ends after the PLP and system ids; bandwidth, mode and cells exist only in
    // the extended one.
    if (d.extended) {
        b.push_back(uint8_t((d.sisoMiso & 3) << 6 | (d.bandwidthIndex & 0x0F) << 2 | 0x03));
        b.push_back(uint8_t((d.guardInterval & 7) << 5 | (d.transmissionMode & 7) << 2 |
                            (d.otherFrequency ? 2 : 0) | (d.tfs ? 1 : 0)));
        for (const T2Cell& c : d.cells) {
            put16(b, c.cellId);
            if (d.tfs) {
                // With time-frequency slicing a cell has a list, preceded by its length in bytes;
                // four per frequency allows at most 63. Values are in steps of 10 Hz, so 498000000
                // Hz is stored as 49800000.
                b.push_back(uint8_t(c.frequenciesHz.size() * 4));
                for (uint64_t f : c.frequenciesHz) put32(b, uint32_t(f / 10));
            } else {
                // Without slicing exactly one frequency is expected, so an empty list is written
                // as all ones to keep the field in place.
                put32(b, c.frequenciesHz.empty() ? 0xFFFFFFFF : uint32_t(c.frequenciesHz.front() / 10));
            }
            // Each subcell takes five bytes, one id and a 32-bit frequency, so the length byte has
            // room for 51.
            b.push_back(uint8_t(c.subcells.size() * 5));
            for (const auto& [extension, hz] : c.subcells) {
                b.push_back(extension);
                put32(b, uint32_t(hz / 10));
            }
        }
    }
    return extensionDescriptor(0x04, b);
}

Bytes c2Delivery(const C2Delivery& d) {
    Bytes b{d.plpId, d.dataSliceId};
    // Plain Hz in binary here, neither divided nor BCD.
    put32(b, d.frequencyHz);
    b.push_back(uint8_t((d.tuningFrequencyType & 3) << 6 | (d.symbolDuration & 7) << 3 | (d.guardInterval & 7)));
    return extensionDescriptor(0x0D, b);
}

Bytes frequencyList(uint8_t coding, const std::vector<uint32_t>& freqKHz) {
    Bytes b{uint8_t(0xFC | (coding & 3))};
    for (uint32_t f : freqKHz) {
        // The coding decides the unit: 1 is satellite (BCD, 10 kHz), 2 cable (BCD, 100 Hz), and
        // the rest take the terrestrial form, binary in steps of 10 Hz, where 474000 kHz becomes
        // 47400000.
        if (coding == 1) put32(b, bcdDigits(f / 10, 8));
        else if (coding == 2) put32(b, bcdDigits(uint64_t(f) * 10, 8));
        else put32(b, f * 100);
    }
    return descriptor(0x62, b);
}

Bytes cellList(const std::vector<Cell>& cells) {
    Bytes b;
    for (const Cell& c : cells) {
        put16(b, c.cellId);
        put16(b, uint16_t(c.latitude));
        put16(b, uint16_t(c.longitude));
        // Two 12-bit extents share three bytes, latitude in the upper half.
        put24(b, uint32_t(c.extentLatitude & 0x0FFF) << 12 | (c.extentLongitude & 0x0FFF));
        // Subcells are given as a count and written as eight zero bytes each, so up to 31 fit the
        // length byte.
        b.push_back(uint8_t(c.subcells * 8));
        b.resize(b.size() + c.subcells * 8, 0);
    }
    return descriptor(0x6C, b);
}

Bytes targetRegion(std::string_view country, const std::vector<TargetRegion>& regions) {
    Bytes b = bytes(country.substr(0, 3));
    for (const TargetRegion& r : regions) {
        // A region names a country only when it differs from the one at the head of the
        // descriptor; a flag bit says whether the code is there.
        bool own = !r.country.empty();
        b.push_back(uint8_t(0xF8 | (own ? 0x04 : 0) | (r.depth & 3)));
        if (own) append(b, bytes(std::string_view(r.country).substr(0, 3)));
        // The depth sets how many levels follow: 2 writes primary and secondary, 0 none, leaving
        // the whole country.
        if (r.depth >= 1) b.push_back(r.primary);
        if (r.depth >= 2) b.push_back(r.secondary);
        if (r.depth >= 3) put16(b, r.tertiary);
    }
    return extensionDescriptor(0x09, b);
}

Bytes logicalChannels(const std::vector<ChannelNumber>& entries, uint8_t tag) {
    Bytes b;
    for (const ChannelNumber& e : entries) {
        put16(b, e.sid);
        // Visibility is the top bit and the number the low 14: channel 5, visible, gives 0xC005.
        put16(b, uint16_t((e.visible ? 0x8000 : 0) | 0x4000 | (e.number & 0x3FFF)));
    }
    return descriptor(tag, b);
}

Bytes regionalChannels(uint16_t region, const std::vector<RegionalChannel>& entries) {
    Bytes b;
    put16(b, region);
    for (const RegionalChannel& e : entries) {
        // Every entry has the same nine bytes, so no count or length is needed inside the
        // descriptor.
        put16(b, e.sid);
        b.push_back(e.serviceType);
        put16(b, e.channelId);
        put16(b, e.number);
        put16(b, e.operatorId);
    }
    return descriptor(0xB1, b);
}

Bytes regionNumberedChannels(const std::vector<ServiceRegionNumbers>& entries) {
    Bytes b;
    for (const ServiceRegionNumbers& e : entries) {
        put16(b, e.sid);
        put16(b, e.id);
        // Four bytes per number, so a service can list at most 63 before the length no longer
        // fits.
        b.push_back(uint8_t(e.numbers.size() * 4));
        for (const RegionNumber& n : e.numbers) {
            put16(b, uint16_t(0xF000 | (n.number & 0x0FFF)));
            put16(b, n.region);
        }
    }
    return descriptor(0xD3, b);
}

}  // namespace tsbuild
