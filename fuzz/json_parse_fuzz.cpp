// json::parse over arbitrary bytes; whatever parses must write back as
// valid JSON. Writing repairs invalid UTF-8, which can re-order object keys,
// so the text is only required to be stable from the second round on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json::Value v;
    try {
        v = json::parse(text);
    } catch (const std::exception&) {
        return 0;
    }
    json::Writer w;
    w.value(v);
    json::Writer second;
    second.value(json::parse(w.text()));  // must not throw
    json::Writer third;
    third.value(json::parse(second.text()));
    if (third.text() != second.text()) std::abort();
    return 0;
}
