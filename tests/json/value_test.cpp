// The compact containers behind json::Value, through the std-like surface
// that the verbs use, and the number shortcut against strtod.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/number.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

std::string written(const json::Value& v) {
    json::Writer w;
    w.value(v);
    return w.text();
}

// Builds a string value without the parser. Kind and text are separate fields, and both have to be
// set for the value to be written as a string.
json::Value str(const std::string& s) {
    json::Value v;
    v.kind = json::Kind::String;
    v.string = s;
    return v;
}

TEST(JsonValue, StringsKeepEveryByteOnBothSidesOfTheInlineLimit) {
    // The lengths are 0, 1, 6, 7, 6 and 300. The second six-byte string holds zero bytes, so its
    // length must be passed explicitly and must not be worked out by looking for a terminator.
    for (std::string s : {std::string(), std::string("a"), std::string("abcdef"), std::string("abcdefg"),
                          std::string("a\0b\0c\0", 6), std::string(300, '\xFF')}) {
        json::String held(s);
        EXPECT_EQ(held.size(), s.size());
        EXPECT_EQ(held.view(), s);
        EXPECT_EQ(held.c_str()[s.size()], '\0') << s.size();
        // The declarators run left to right, so copy is taken before held is moved from. The
        // moved-from string must then be empty, not merely valid.
        json::String copy = held, moved = std::move(held);
        EXPECT_EQ(copy, s);
        EXPECT_EQ(moved, s);
        EXPECT_TRUE(held.empty());
        // substr(1) on an empty view would throw out_of_range.
        if (s.empty()) continue;
        // The source view points into the storage being replaced, so the assignment must not
        // release or overwrite those bytes before it has read them.
        copy = copy.view().substr(1);  // assigning from its own bytes
        EXPECT_EQ(copy.view(), s.substr(1));
    }
}

TEST(JsonValue, ObjectsStaySortedAndUniqueUnderEdits) {
    json::Value v = json::parse(R"({"m":1,"b":2,"x":3})");
    v.object.insert_or_assign("a", str("new"));
    v.object.insert_or_assign("m", str("replaced"));
    v.object["z"] = json::parse("[true]");
    // Changes only the number of an existing member; its kind stays Number from the parse, so it
    // is written as 5.
    v.object["b"].number = 5;
    EXPECT_EQ(v.object.erase("x"), 1u);
    EXPECT_EQ(v.object.erase("x"), 0u);
    EXPECT_EQ(written(v), R"({"a":"new","b":5,"m":"replaced","z":[true]})");
    EXPECT_TRUE(v.has("z"));
    EXPECT_FALSE(v.has("x"));
    EXPECT_EQ(&v.get("x"), &json::null());
    // A key that views one of the object's own members.
    v.object.insert_or_assign(v.object.begin()->first.view(), str("again"));
    // The key passed above pointed into the object being edited. Finding the new value under "a"
    // shows that the key stayed readable during the lookup.
    EXPECT_EQ(v.get("a").string, "again");
    EXPECT_THROW(v.object.at("nope"), std::out_of_range);
}

TEST(JsonValue, CopiesAreDeepAndArraysGrowKeepingTheirElements) {
    json::Value doc = json::parse(R"({"list":[{"name":"a long enough name"},2]})");
    json::Value copy = doc;
    // The edit goes three containers down. A copy that shared storage at any of these levels would
    // change doc as well.
    copy.object["list"].array[0].object["name"] = str("changed");
    EXPECT_EQ(doc.get("list").array[0].get("name").string, "a long enough name");

    json::Value list = json::parse("[]");
    for (int i = 0; i < 100; ++i) list.array.push_back(str("element number " + std::to_string(i)));
    // The argument refers to storage that growing may replace, so the element has to be read
    // before the old block goes away.
    list.array.push_back(list.array[0]);  // an element of the array itself
    ASSERT_EQ(list.array.size(), 101u);
    EXPECT_EQ(list.array[99].string, "element number 99");
    EXPECT_EQ(list.array.back().string, "element number 0");
    EXPECT_THROW(list.array.at(101), std::out_of_range);
    EXPECT_EQ(copy, copy);
    EXPECT_FALSE(copy == doc);
}

// The blocks of a parsed document come from shared chunks; each part must
// still live on its own: moved out, edited, or destroyed on another thread.
const char* const kDocument =
    R"({"events":[{"title":"A title long enough for a block","tags":["first tag","second tag"]},)"
    R"({"title":"Another title, also long","tags":[]}],"name":"a name of some length","n":[1,2,3]})";

// Parts are moved or copied out of a parsed document, the document is destroyed, and the parts are
// then edited. Adding, erasing and replacing must all work on storage that the parser first laid
// out.
TEST(JsonValue, PartsOfAParsedDocumentOutliveItAndStayEditable) {
    json::Value events, name, numbers;
    {
        json::Value doc = json::parse(kDocument);
        events = std::move(doc.object["events"]);
        name = std::move(doc.object["name"]);
        // A copy, unlike the two moves above, so both ways of taking a part out are covered.
        numbers = doc.get("n");
    }
    json::Value& first = events.array[0];
    first.object.erase("title");
    first.object["added"] = str("a member added after the parse");
    first.object["tags"].array.pop_back();
    first.object["tags"].array.push_back(str("a third tag, pushed"));
    events.array.pop_back();
    numbers.array.push_back(numbers.array[0]);
    name.string = name.string.substr(2);
    EXPECT_EQ(written(events), R"([{"added":"a member added after the parse","tags":["first tag","a third tag, pushed"]}])");
    EXPECT_EQ(written(name), R"("name of some length")");
    EXPECT_EQ(written(numbers), "[1,2,3,1]");

    // Blocks too large for a shared chunk, beside small ones.
    std::string big(20000, 'x');
    std::string text = "[\"" + big + "\",[";
    // Each number leaves a comma behind, and the 0 appended next closes the list: 3000 + 1 = 3001
    // elements, with index 2999 still holding 2999.
    for (int i = 0; i < 3000; ++i) text += std::to_string(i) + ",";
    text += "0],\"small string here\"]";
    json::Value doc = json::parse(text);
    json::Value last = std::move(doc.array[2]);
    json::Value list = std::move(doc.array[1]);
    // Drops the 20000-byte string and the outer array while the two parts moved out remain in use.
    doc = json::Value();
    EXPECT_EQ(last.string, "small string here");
    ASSERT_EQ(list.array.size(), 3001u);
    EXPECT_EQ(list.array[2999].number, 2999);
}

TEST(JsonValue, ShrinkingAParsedContainerKeepsReferencesToTheRest) {
    json::Value doc = json::parse(R"({"list":["a first long string","a second long string"],"b":"kept member value","c":1})");
    json::Array& list = doc.object["list"].array;
    // This reference is held across pop_back(), so shrinking must not move the remaining elements.
    // It is not used after the push_back() below, which may need a larger block.
    const json::Value& first = list[0];
    list.pop_back();
    EXPECT_EQ(first.string, "a first long string");
    list.push_back(str("pushed after the pop"));
    EXPECT_EQ(written(doc.get("list")), R"(["a first long string","pushed after the pop"])");

    // Both "c" and "list" sort after "b", so erasing them leaves nothing to shift down over this
    // member, and the reference should keep its target.
    const json::Value& b = doc.get("b");
    EXPECT_EQ(doc.object.erase("c"), 1u);
    EXPECT_EQ(b.string, "kept member value");
    EXPECT_EQ(doc.object.erase("list"), 1u);
    EXPECT_EQ(written(doc), R"({"b":"kept member value"})");
}

// In each case the source lies inside the value being assigned, or is that value. Freeing the old
// contents first would destroy the source, so assignment has to secure the new contents before
// letting go of the old.
TEST(JsonValue, AssigningAValueFromItsOwnPartIsSafe) {
    const char* text = R"([{"name":"a nested long name","list":[1,2]},"second element, long"])";
    struct Case {
        const char* what;
        void (*assign)(json::Value&);
        const char* want;
    };
    const Case cases[] = {
        {"copy of an element", [](json::Value& v) { v = v.array[0]; }, R"({"list":[1,2],"name":"a nested long name"})"},
        {"move of an element", [](json::Value& v) { v = std::move(v.array[1]); }, R"("second element, long")"},
        {"copy of a member", [](json::Value& v) { v = v.array[0].get("list"); }, "[1,2]"},
        {"move of a member", [](json::Value& v) { v = std::move(v.array[0].object["name"]); }, R"("a nested long name")"},
        {"array from a nested array",
         [](json::Value& v) { v.array = std::move(v.array[0].object["list"].array); }, "[1,2]"},
        {"itself", [](json::Value& v) { v = static_cast<const json::Value&>(v); },
         R"([{"list":[1,2],"name":"a nested long name"},"second element, long"])"},
    };
    for (const Case& c : cases) {
        // Parsed afresh for every case, since each assignment replaces some or all of the
        // document.
        json::Value v = json::parse(text);
        c.assign(v);
        EXPECT_EQ(written(v), c.want) << c.what;
    }
}

TEST(JsonValue, PartsOfOneDocumentDieOnSeveralThreads) {
    for (int round = 0; round < 20; ++round) {
        // Each member's value is moved into its lambda on this thread, so the new threads never
        // touch doc itself. They may still be destroying their parts while doc is copied and
        // cleared here, so whatever storage bookkeeping the parts share must cope with concurrent
        // release.
        json::Value doc = json::parse(kDocument);
        std::vector<std::thread> threads;
        for (json::Member& m : doc.object)
            threads.emplace_back([part = std::move(m.second)]() mutable { part = json::Value(); });
        json::Value copy = doc;
        doc = json::Value();
        for (std::thread& t : threads) t.join();
        // Moving a member's value away leaves the member in place, so the copy still counts three.
        EXPECT_EQ(copy.object.size(), 3u);
    }
}

TEST(JsonValue, NumberShortcutAgreesWithStrtod) {
    const char* tokens[] = {
        "0", "-0", "+0", "-0.0", "1", "+7", "01", "007.50", "1.5", "-2.25", "123456789012345678",
        "9007199254740992", "9007199254740993", "18446744073709551615", "1234567890123456789",
        "12345678901234567890", "0.1", "0.30000000000000004", "3.141592653589793", "1e22", "1e23", "1e-22",
        "1e-23", "4.35e-10", "1E+5", "5e0", "123.456e-7", "1.5e300", "1e", "1e+", "1.", ".5", "-.5", "1.2.3",
        "1-2", "2e-2e", "1e0005", "0.000000000000000000001", "17976931348623157e292"};
    for (const char* t : tokens) {
        double fast = json::toDouble(t), slow = json::toDoubleStrtod(t);
        // Compares bits rather than values, because -0.0 == 0.0 would hide a lost sign. The tokens
        // include hard cases such as 9007199254740993, which is 2^53 + 1: it has no exact double
        // and must round to 9007199254740992 on both paths.
        EXPECT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << t << ": " << fast << " vs " << slow;
    }
    // None of these has a digit in its mantissa, so there is no number to return, not even a
    // partial one.
    for (const char* t : {"", "-", "+", ".", "e5", "-e"}) EXPECT_THROW(json::toDouble(t), std::invalid_argument) << t;
    for (const char* t : {"1e999", "-1e400"}) EXPECT_THROW(json::toDouble(t), std::out_of_range) << t;
}

TEST(JsonValue, PlainRunEndAgreesWithAByteScanAtEveryLengthAndAlignment) {
    // A buffer whose stops (quotes and backslashes) sit at random places,
    // scanned from every offset of its first 64 bytes with every length.
    std::mt19937 random(19);
    std::string buffer(300, 'a');
    for (char& c : buffer) c = char(random() % 256);
    // Twenty rounds give each stop count five turns. Existing quotes and backslashes are replaced
    // first, so the only stops are those placed on purpose. Two may land on the same byte, or
    // beyond the length scanned, so the count is an upper bound.
    for (int round = 0; round < 20; ++round) {
        std::string text = buffer;
        for (char& c : text)
            if (c == '"' || c == '\\') c = 'x';
        int stops = round % 4;  // none to three
        for (int i = 0; i < stops; ++i) text[random() % text.size()] = random() % 2 ? '"' : '\\';
        for (size_t length = 0; length <= 120; ++length)
            for (size_t from = 0; from <= std::min<size_t>(length, 64); ++from) {
                std::string_view s(text.data(), length);
                // find_first_of returns npos when no stop follows, and min turns that into the end
                // of the view, the result expected of both functions. It also covers from ==
                // length, where nothing is left to scan.
                size_t want = std::min(s.find_first_of("\"\\", from), s.size());
                ASSERT_EQ(json::plainRunEnd(s, from), want) << round << " " << length << " " << from;
                ASSERT_EQ(json::plainRunEndPortable(s, from), want) << round << " " << length << " " << from;
            }
    }
}

}  // namespace
