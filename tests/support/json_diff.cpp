/*
 * Finds the first place where two JSON texts differ. Unequal texts are each flattened into a list
 * of leaves in reading order, and the lists are walked side by side to the first pair that
 * disagrees in path or text. When a text does not parse, or all leaves agree, the answer falls
 * back to a byte offset with an excerpt. The gtest predicate wraps that answer, taking an empty
 * string as success.
 */
#include "json_diff.h"

#include <stdexcept>
#include <vector>

#include "json/reader.h"

namespace kvtest {
namespace {

// One value of a document in reading order: where it stands and its text as
// written (for a container, only whether it is empty).
struct Leaf {
    std::string path;
    std::string text;
};

void flatten(json::Reader& r, std::string_view text, const std::string& path, std::vector<Leaf>& out) {
    std::string scratch;
    switch (r.peek()) {
        case json::Kind::Object:
            // An empty container has no leaves inside it, so it is recorded itself; otherwise []
            // against [1] would read as a missing member.
            if (!r.enterObject()) {
                out.push_back({path, "{}"});
                return;
            }
            do {
                // The key is copied before the recursion moves the reader on.
                std::string key(r.key(scratch));
                flatten(r, text, path + "." + key, out);
            } while (r.nextMember());
            return;
        case json::Kind::Array:
            if (!r.enterArray()) {
                out.push_back({path, "[]"});
                return;
            }
            for (size_t i = 0;; ++i) {
                flatten(r, text, path + "[" + std::to_string(i) + "]", out);
                if (!r.nextElement()) break;
            }
            return;
        default: {
            size_t start = r.offset();
            r.skip();
            // The value is cut out of the text as written, so 27500.0 and 27500 count as
            // different.
            out.push_back({path, std::string(text.substr(start, r.offset() - start))});
            return;
        }
    }
}

bool flattenDocument(std::string_view text, std::vector<Leaf>& out) {
    try {
        json::Reader r(text);
        flatten(r, text, "$", out);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string describe(const Leaf& leaf) { return leaf.path + " = " + leaf.text; }

// A short excerpt of `text` around `at`.
std::string around(std::string_view text, size_t at) {
    // For a difference at byte 100 the excerpt covers bytes 70 to 129; near the start it begins at
    // 0, and substr shortens it at the end.
    size_t from = at > 30 ? at - 30 : 0;
    return "..." + std::string(text.substr(from, 60)) + "...";
}

std::string byteDifference(std::string_view got, std::string_view want) {
    // If one text is a prefix of the other, this stops at the shorter length.
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return "byte " + std::to_string(at) + ": got " + around(got, at) + ", want " + around(want, at);
}

}  // namespace

std::string firstJsonDifference(std::string_view got, std::string_view want) {
    if (got == want) return {};
    std::vector<Leaf> g, w;
    if (!flattenDocument(got, g) || !flattenDocument(want, w)) return byteDifference(got, want);
    for (size_t i = 0; i < g.size() && i < w.size(); ++i) {
        if (g[i].path == w[i].path && g[i].text == w[i].text) continue;
        if (g[i].path == w[i].path) return g[i].path + ": got " + g[i].text + ", want " + w[i].text;
        return "got " + describe(g[i]) + ", want " + describe(w[i]);
    }
    // All shared positions agree here, so the first surplus leaf of the longer list is the
    // difference.
    if (g.size() < w.size()) return "got no more members, want " + describe(w[g.size()]);
    if (g.size() > w.size()) return "got " + describe(g[w.size()]) + ", want no more members";
    // Same members and values: the texts differ in layout only.
    return byteDifference(got, want);
}

::testing::AssertionResult sameJson(const char* gotExpr, const char* wantExpr, std::string_view got,
                                    std::string_view want) {
    std::string difference = firstJsonDifference(got, want);
    if (difference.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << gotExpr << " differs from " << wantExpr << " (" << got.size() << " and "
                                         << want.size() << " bytes); first difference: " << difference;
}

}  // namespace kvtest
