// json::parse over arbitrary bytes. Skipping the value with the pull reader
// must fail exactly when and as parsing does. Whatever parses must write
// back as valid JSON that parses again. The first writing may lose
// something on purpose (object keys that are not valid UTF-8 are repaired,
// so they can re-sort or merge; a number that no fixed precision up to 20
// reproduces falls back to six significant digits), so the text must be
// stable from its second writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "json_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json::Value v;
    const std::string failure = failureOf([&] { v = json::parse(text); });
    json::Reader reader(text);
    if (failureOf([&] { reader.skip(); }) != failure) std::abort();
    if (!failure.empty()) return 0;
    json::Writer w;
    w.value(v);
    json::Writer again;
    again.value(json::parse(w.text()));  // must not throw
    if (again.text() == w.text()) return 0;
    json::Writer third;
    third.value(json::parse(again.text()));
    if (third.text() != again.text()) std::abort();
    return 0;
}
