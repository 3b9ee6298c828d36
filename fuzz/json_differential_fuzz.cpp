// json::parse against the reference parser of fuzz/json_reference.cpp on
// arbitrary bytes: the same value (numbers bit for bit, members in the same
// order) or the same failure (exception type and message); the same for
// parseObjectMembers, member by member. The first run of number bytes is
// also converted by the shortcut and by strtod alone, which must agree, and
// the string scan's fast and portable paths are checked against a byte scan.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/number.h"
#include "json/value.h"
#include "json_failure.h"
#include "json_reference.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const json::Value& a, const jsonref::Value& b) {
    if (a.kind != b.kind || a.boolean != b.boolean || !sameBits(a.number, b.number) || a.string.view() != b.string)
        return false;
    if (a.array.size() != b.array.size() || a.object.size() != b.object.size()) return false;
    for (size_t i = 0; i < a.array.size(); ++i)
        if (!same(a.array[i], b.array[i])) return false;
    auto m = b.object.begin();
    for (const auto& [k, v] : a.object) {
        if (k.view() != m->first || !same(v, m->second)) return false;
        ++m;
    }
    return true;
}

void check(bool ok) {
    if (!ok) std::abort();
}

void numbersAgree(std::string_view text) {
    size_t from = 0;
    while (from < text.size() && !json::isNumberByte(text[from])) ++from;
    size_t to = from;
    while (to < text.size() && json::isNumberByte(text[to])) ++to;
    std::string_view token = text.substr(from, to - from);
    double fast = 0, slow = 0;
    std::string fastFailure = failureOf([&] { fast = json::toDouble(token); });
    check(fastFailure == failureOf([&] { slow = json::toDoubleStrtod(token); }));
    check(sameBits(fast, slow));
}

// A part taken out of a parsed document stays whole after the document is
// gone, and the containers it came from can still be edited.
void outlivesItsDocument(json::Value& got, const jsonref::Value& want) {
    json::Value copy = got;
    check(copy == got);
    if (!got.array.empty()) {
        json::Value kept = std::move(got.array.back());
        got.array.pop_back();
        got.array.push_back(json::Value());
        check(got.array.size() == want.array.size());
        got = json::Value();
        check(same(kept, want.array.back()));
    } else if (!got.object.empty()) {
        std::string key = got.object.begin()->first;
        json::Value kept = std::move(got.object.begin()->second);
        check(got.object.erase(key) == 1);
        got.object["\xff"] = std::move(copy);
        got = json::Value();
        check(same(kept, want.object.begin()->second));
    }
}

// The string scan's fast path, its portable one and a byte scan agree from
// every offset of the input's start.
void runEndsAgree(std::string_view text) {
    for (size_t from = 0; from <= std::min<size_t>(text.size(), 48); ++from) {
        size_t want = std::min(text.find_first_of("\"\\", from), text.size());
        check(json::plainRunEnd(text, from) == want && json::plainRunEndPortable(text, from) == want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    numbersAgree(text);
    runEndsAgree(text);

    json::Value got;
    jsonref::Value want;
    const std::string failure = failureOf([&] { got = json::parse(text); });
    check(failure == failureOf([&] { want = jsonref::parse(text); }));
    if (failure.empty()) {
        check(same(got, want));
        outlivesItsDocument(got, want);
    }

    std::vector<std::pair<std::string, json::Value>> members;
    std::vector<std::pair<std::string, jsonref::Value>> wanted;
    bool isObject = false, wantObject = false;
    const std::string memberFailure = failureOf([&] {
        isObject = json::parseObjectMembers(text, [&](std::string&& k, json::Value&& v) {
            members.emplace_back(std::move(k), std::move(v));
        });
    });
    check(memberFailure == failureOf([&] {
        wantObject = jsonref::parseObjectMembers(text, [&](std::string&& k, jsonref::Value&& v) {
            wanted.emplace_back(std::move(k), std::move(v));
        });
    }));
    check(isObject == wantObject && members.size() == wanted.size());
    for (size_t i = 0; i < members.size(); ++i)
        check(members[i].first == wanted[i].first && same(members[i].second, wanted[i].second));
    return 0;
}
