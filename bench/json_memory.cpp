// Heap bytes per parsed JSON value, counted by replacing the global
// operator new/delete: what a parsed document keeps, and the peak while it
// is parsed, for json::parse and for the parser it replaced
// (fuzz/json_reference.cpp), on an array of small numbers (the shape of a
// hostile request line) and on the guide-shaped document of json_bench.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "guide_doc.h"
#include "json/value.h"
#include "json_reference.h"

namespace {

size_t live = 0;
size_t peak = 0;

// Each block carries its size in front of it.
constexpr size_t kHeader = 16;

void* counted(size_t n) {
    void* p = std::malloc(n + kHeader);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    live += n;
    if (live > peak) peak = live;
    return static_cast<char*>(p) + kHeader;
}

void uncounted(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - kHeader;
    live -= *static_cast<size_t*>(block);
    std::free(block);
}

struct Usage {
    size_t kept;
    size_t peak;
};

template <typename Parse>
Usage measure(const std::string& text, Parse&& parse) {
    size_t before = live;
    peak = live;
    auto v = parse(text);
    Usage u{live - before, peak - before};
    (void)v;
    return u;
}

void row(const char* what, size_t values, Usage u) {
    std::printf("%-44s %10zu values %8.1f B/value kept %8.1f B/value peak\n", what, values, double(u.kept) / double(values),
                double(u.peak) / double(values));
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

int main() {
    const size_t count = 1000000;
    std::string numbers = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i) numbers += ',';
        numbers += std::to_string(i % 100);
    }
    numbers += "]";
    std::printf("sizeof(json::Value) = %zu, sizeof(json::Member) = %zu\n", sizeof(json::Value), sizeof(json::Member));
    row("json::parse, array of small numbers", count + 1, measure(numbers, [](const std::string& t) { return json::parse(t); }));
    row("reference parser, array of small numbers", count + 1,
        measure(numbers, [](const std::string& t) { return jsonref::parse(t); }));

    // The guide document: values counted as parsed (keys not counted).
    const std::string guide = bench::guideDocument(300, 40);
    json::Value probe = json::parse(guide);
    size_t values = 1;
    for (const auto& [id, events] : probe.object) {
        values += 1 + events.array.size();
        for (const json::Value& e : events.array) values += e.object.size();
    }
    row("json::parse, guide document", values, measure(guide, [](const std::string& t) { return json::parse(t); }));
    row("reference parser, guide document", values, measure(guide, [](const std::string& t) { return jsonref::parse(t); }));
    return 0;
}
