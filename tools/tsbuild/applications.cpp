// The application information table and its descriptors.
#include "tsbuild.h"

namespace tsbuild {

// Serialises an application information section and the descriptors that go into its loops. The
// descriptor functions each return a complete descriptor, which callers join into the common
// descriptors or into an application's own before calling ait. Loop lengths are 12 bits under four
// set reserved bits, so a loop must stay below 4096 bytes.
Bytes ait(uint16_t applicationType, uint8_t version, const Bytes& commonDescriptors,
          const std::vector<AitApplication>& applications, const SectionOptions& options, bool testApplication) {
    Bytes b;
    put16(b, uint16_t(0xF000 | commonDescriptors.size()));
    append(b, commonDescriptors);
    // Gathered separately because its length has to be written before it.
    Bytes loop;
    for (const AitApplication& a : applications) {
        put32(loop, a.organisationId);
        put16(loop, a.applicationId);
        loop.push_back(a.controlCode);
        put16(loop, uint16_t(0xF000 | a.descriptors.size()));
        append(loop, a.descriptors);
    }
    put16(b, uint16_t(0xF000 | loop.size()));
    append(b, loop);
    SectionOptions o = options;
    o.privateIndicator = true;  // reserved_future_use
    // The top bit of the extension marks a test application: type 0x0010 becomes 0x8010.
    return section(0x74, uint16_t((testApplication ? 0x8000 : 0) | (applicationType & 0x7FFF)), version, b, o);
}

Bytes applicationName(std::string_view lang, std::string_view name) {
    Bytes b = bytes(lang.substr(0, 3));
    b.resize(3, ' ');
    b.push_back(uint8_t(name.size()));
    append(b, dvbText(name));
    return descriptor(0x01, b);
}

Bytes broadbandTransport(std::string_view urlBase, uint8_t label) {
    Bytes b;
    // Protocol 3 is HTTP, while broadcastTransport uses 1, the object carousel. The label lets
    // other descriptors refer to this transport.
    put16(b, 0x0003);
    b.push_back(label);
    b.push_back(uint8_t(urlBase.size()));
    append(b, bytes(urlBase));
    b.push_back(0x00);  // no URL extensions
    return descriptor(0x02, b);
}

Bytes broadcastTransport(uint8_t componentTag, uint8_t label) {
    Bytes b;
    put16(b, 0x0001);
    b.push_back(label);
    b.push_back(0x7F);  // carried in this service
    b.push_back(componentTag);
    return descriptor(0x02, b);
}

Bytes simpleApplicationLocation(std::string_view location) { return descriptor(0x15, bytes(location)); }

Bytes applicationUsage(uint8_t usage) { return descriptor(0x16, {usage}); }

Bytes applicationIcons(std::string_view locator, uint16_t flags) {
    Bytes b{uint8_t(locator.size())};
    append(b, bytes(locator));
    put16(b, flags);
    return descriptor(0x0B, b);
}

}  // namespace tsbuild
