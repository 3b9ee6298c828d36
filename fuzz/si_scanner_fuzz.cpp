// Scanner::feed over arbitrary bytes, cut into chunks as the read loop would
// cut them, then the whole document, which must always be valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "document.h"
#include "json/value.h"
#include "scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte chooses the mode and the chunk size, so that packets
    // and the look-ahead are also cut across chunks.
    bool eit = data[0] & 1;
    bool nit = data[0] & 2;
    size_t chunk = data[1] < 8 ? 192512 : size_t(data[1]) * 3;
    data += 2;
    size -= 2;
    si::Scanner scanner(eit);
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        scanner.feed(data + at, n);
    }
    scanner.isAitComplete();
    std::string doc = si::buildDocument(scanner, {.nitRequested = nit, .events = eit});
    json::parse(doc);  // throws, and so fails the run, on invalid JSON
    return 0;
}
