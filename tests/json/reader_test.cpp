/*
 * Drives json::Reader by hand, as a caller that pulls values without building a json::Value. The
 * caller peeks at the kind, enters a container, reads keys and values, and steps on with
 * nextElement() or nextMember() until they return false. Strings come back as views, either of the
 * input text or of a scratch string the caller passes, so both must stay alive while a view is in
 * use. json::parse serves as the reference for which texts skip() must reject, and how.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/value.h"

namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The exception type and message of `read`, or "" when it succeeds.
template <typename Read>
std::string failureOf(Read&& read) {
    // The three types are siblings rather than bases of one another, so the order of the handlers
    // does not matter. Only runtime_error adds its message, because the number errors are compared
    // by type alone.
    try {
        read();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    } catch (const std::out_of_range&) {
        return "out_of_range";
    }
    return "";
}

TEST(JsonReader, PullsADocumentInTheCallersOwnOrder) {
    const std::string text = " {\"list\" : [1.5, \"plain\", \"esc\\u00e9\", true, null, [], {}], \"k\\n\":false} tail";
    json::Reader r(text);
    std::string keyScratch, scratch;
    // Tells a view into the source text from one into scratch by its address, which shows whether
    // a string was decoded into a copy.
    auto inText = [&](std::string_view v) { return v.data() >= text.data() && v.data() < text.data() + text.size(); };

    ASSERT_EQ(r.peek(), json::Kind::Object);
    ASSERT_EQ(r.peek(), json::Kind::Object);  // peeking consumes nothing
    ASSERT_TRUE(r.enterObject());
    std::string_view key = r.key(keyScratch);
    EXPECT_EQ(key, "list");
    EXPECT_TRUE(inText(key));  // no escape: the text itself

    ASSERT_EQ(r.peek(), json::Kind::Array);
    ASSERT_TRUE(r.enterArray());
    std::vector<json::Kind> kinds;
    std::string strings;
    // A true result from enterArray() already stands at the first element, so the body runs before
    // the first nextElement(). Each pass must consume exactly one value.
    do {
        kinds.push_back(r.peek());
        switch (kinds.back()) {
            case json::Kind::Number: EXPECT_EQ(r.number(), 1.5); break;
            case json::Kind::String: {
                std::string_view s = r.string(scratch);
                EXPECT_EQ(inText(s), s == "plain") << s;
                // The text is copied out now, because the next string() call reuses scratch.
                strings += std::string(s) + "|";
                break;
            }
            case json::Kind::Bool: EXPECT_TRUE(r.boolean()); break;
            case json::Kind::Null: r.null(); break;
            case json::Kind::Array: EXPECT_FALSE(r.enterArray()); break;  // empty: already left
            case json::Kind::Object: EXPECT_FALSE(r.enterObject()); break;
        }
    } while (r.nextElement());
    EXPECT_EQ(kinds, (std::vector<json::Kind>{json::Kind::Number, json::Kind::String, json::Kind::String,
                                               json::Kind::Bool, json::Kind::Null, json::Kind::Array,
                                               json::Kind::Object}));
    EXPECT_EQ(strings, "plain|esc\xC3\xA9|");

    ASSERT_TRUE(r.nextMember());
    EXPECT_EQ(r.key(keyScratch), "k\n");
    EXPECT_EQ(r.peek(), json::Kind::Bool);
    EXPECT_FALSE(r.boolean());
    // The false result also consumes the closing brace, which the offset check below relies on.
    EXPECT_FALSE(r.nextMember());
    EXPECT_EQ(text.substr(r.offset()), " tail");  // trailing bytes are not read
}

TEST(JsonReader, AppendStringDecodesAfterWhatIsThere) {
    json::Reader r("\"b\\tc\\ud83d\\ude00\"");
    std::string out = "a";
    r.appendString(out);
    EXPECT_EQ(out, "ab\tc\xF0\x9F\x98\x80");
}

// skip() reads everything a parse reads: the same texts fail, with the same
// exception and message, however deep the fault lies.
TEST(JsonReader, SkipFailsExactlyWhereParseFails) {
    const std::string cases[] = {
        "{\"a\":[1,{\"b\":[\"x\",null,true,false]}],\"c\":-2.5e3} tail",
        "",
        "[1,]",
        "{\"a\":{\"b\":[1 2]}}",
        "{\"a\":{\"b\":\"\\ud83d\\u12\"}}",
        "[\"ab\\",
        "[\"abc",
        "{\"a\":[tru]}",
        "{\"a\":[-]}",
        "{\"a\":[1e999]}",
        "{\"a\",1}",
        "{\"a\":1,}",
        nested(64),
        "[" + nested(64) + "]",
        "{\"a\":" + nested(63) + "}",
        "{\"a\":" + nested(64) + "}",
    };
    for (const std::string& text : cases) {
        // The first text and those that nest exactly 64 levels succeed, giving "" on both sides;
        // the comparison covers success as well as failure.
        std::string parsed = failureOf([&] { json::parse(text); });
        json::Reader r(text);
        EXPECT_EQ(failureOf([&] { r.skip(); }), parsed) << text;
    }
}

// Nesting counts from the first value the reader reads, whatever the caller
// pulls itself and whatever it skips.
TEST(JsonReader, NestingCountsEveryContainerEntered) {
    // Enters two containers by hand before skip() sees the inner text. With nested(62) the total
    // is 2 + 62 = 64, the limit. With nested(63) the inner text starts at offset 6 and its last
    // opening bracket, level 65, is at 6 + 62 = 68.
    auto read = [](const std::string& inner) {
        const std::string text = "{\"a\":[" + inner + "]}";
        return failureOf([&] {
            json::Reader r(text);
            std::string scratch;
            r.enterObject();
            r.key(scratch);
            r.enterArray();
            r.skip();
        });
    };
    EXPECT_EQ(read(nested(62)), "");
    EXPECT_EQ(read(nested(63)), "runtime_error: json: nested deeper than 64 at 68");
}

}  // namespace
