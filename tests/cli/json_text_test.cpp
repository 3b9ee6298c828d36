// The client's views of reply text: raw members in the service's order and
// the re-indented form of --pretty.
#include "json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(JsonText, MemberIsTheRawTextOfATopLevelMember) {
    const std::string reply = R"({"id":1,"ok":false,"error":{"code":"E_X","message":"a \"q\" \\ b"},"seq":12})";
    struct Case {
        std::string text, key;
        std::optional<std::string> raw;
    } cases[] = {
        {reply, "ok", "false"},
        {reply, "error", R"({"code":"E_X","message":"a \"q\" \\ b"})"},
        {reply, "seq", "12"},
        {reply, "code", std::nullopt},  // nested members are not top-level ones
        {R"({"result":{"b":[1,{"c":"}"}],"a":2}})", "result", R"({"b":[1,{"c":"}"}],"a":2})"},
        {R"( { "port" : 40000 , "session" : 7 } )", "session", "7"},
        {R"({"k\"ey":1})", "k\"ey", "1"},  // keys compare decoded
        {R"({"a":1,"a":2})", "a", "1"},     // the first of repeated keys
        {R"([{"a":1}])", "a", std::nullopt},
        {R"({"a":1,"b":tru})", "b", std::nullopt},  // not JSON
        {R"({"a":1,"b":)", "b", std::nullopt},
        {R"({"a":1,"b":2)", "a", "1"},  // found before the text goes wrong
        {std::string(65, '[') + std::string(65, ']'), "a", std::nullopt},
        {"{\"deep\":" + std::string(64, '[') + std::string(64, ']') + "}", "deep", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = tools::member(c.text, c.key);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.raw) << c.text << " [" << c.key << "]";
    }
}

TEST(JsonText, PrettyIndentsTwoSpacesAndKeepsTokensAsWritten) {
    struct Case {
        std::string text, pretty;
    } cases[] = {
        {R"({"pong":true})", "{\n  \"pong\": true\n}"},
        {R"({"a":[],"b":{},"c":[1,-1.5e3,{"d":null}],"e":"x,y:{}\"[]"})",
         "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    -1.5e3,\n    {\n      \"d\": null\n    }\n  ],\n"
         "  \"e\": \"x,y:{}\\\"[]\"\n}"},
        {R"( { "a" : [ 1 , 2 ] , "b" : { } } )", "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}"},
        {R"([[[]]])", "[\n  [\n    []\n  ]\n]"},
        {R"("\u00e9")", R"("\u00e9")"},
        {"12", "12"},
        {R"({"a":1,)", R"({"a":1,)"},  // not JSON: as it came
    };
    for (const Case& c : cases) EXPECT_EQ(tools::pretty(c.text), c.pretty) << c.text;
}

}  // namespace
