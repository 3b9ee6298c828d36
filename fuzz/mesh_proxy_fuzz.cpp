// The PROXY header writer's inputs: the two addresses as the node reports
// them and an identity from the coordination server. The input's lines are
// source, destination, node, nodeKey, user, then tags. A header that is
// built must carry its own length correctly, and its TLV at most 512 bytes
// of valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/value.h"
#include "proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        parts.push_back(text.substr(start, nl - start));
    parts.push_back(text.substr(start));
    parts.resize(std::max<size_t>(parts.size(), 5));

    mesh::WhoFields who{true, parts[2], parts[3], parts[4], {}};
    who.tags.assign(parts.begin() + 5, parts.end());
    auto h = mesh::proxyV2(parts[0], parts[1], who);
    if (!h.error.empty()) return 0;
    if (h.bytes.size() < 16 || size_t(h.bytes[14] << 8 | h.bytes[15]) != h.bytes.size() - 16) std::abort();
    size_t block = h.bytes[13] == 0x11 ? 12 : 36;
    if (h.bytes.size() > 16 + block) {
        size_t tlv = size_t(h.bytes[16 + block + 1] << 8 | h.bytes[16 + block + 2]);
        if (tlv > mesh::kWhoJsonLimit || 16 + block + 3 + tlv != h.bytes.size()) std::abort();
        try {
            json::parse(std::string(h.bytes.begin() + long(16 + block + 3), h.bytes.end()));
        } catch (...) {
            std::abort();
        }
    }
    return 0;
}
