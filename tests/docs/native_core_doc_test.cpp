// The protocol reference, docs/NATIVE-CORE.md, kept true: every verb that
// the service lists has its section, the op table is the service's own, and
// every example exchange gets, from a real korvane-core, the replies it
// shows.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core_process.h"
#include "json/value.h"
#include "rpc/dispatcher.h"
#include "temp_dir.h"

namespace {

struct Line {
    int number;  // in the document, from 1
    std::string text;
};

// A file that cannot be read is a non-fatal failure and gives an empty list, since gtest's ASSERT
// macros cannot be used in a function that returns a value.
std::vector<Line> documentLines() {
    std::ifstream in(KV_NATIVE_CORE_DOC);
    EXPECT_TRUE(in) << "cannot read " << KV_NATIVE_CORE_DOC;
    std::vector<Line> lines;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) lines.push_back({n, text});
    return lines;
}

// The lines inside each ```exchange block.
std::vector<std::vector<Line>> exchangeBlocks(const std::vector<Line>& lines) {
    std::vector<std::vector<Line>> blocks;
    bool inBlock = false;
    for (const Line& l : lines) {
        // The opening fence must match exactly, while a line that merely begins with three
        // backticks closes the block. Fences of other kinds are passed over.
        if (!inBlock && l.text == "```exchange") {
            inBlock = true;
            blocks.emplace_back();
        } else if (inBlock && l.text.rfind("```", 0) == 0) {
            inBlock = false;
        } else if (inBlock) {
            blocks.back().push_back(l);
        }
    }
    // Without its closing fence a block would take in the rest of the document as exchange lines.
    EXPECT_FALSE(inBlock) << "an exchange block is not closed";
    return blocks;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

TEST(NativeCoreDoc, EveryVerbThatHelloListsHasASection) {
    std::vector<Line> lines = documentLines();
    kvtest::CoreClient core;
    json::Value hello = json::parse(core.ok("hello", "{\"protocol\":1}"));
    // Fatal, because a loop over a missing list would check nothing and pass.
    ASSERT_TRUE(hello.get("verbs").isArray());
    for (const json::Value& verb : hello.get("verbs").array) {
        std::string heading = "### `" + verb.string + "`";
        bool found = false;
        // The closing backtick in the heading makes the name match whole, while text such as an op
        // number may follow it.
        for (const Line& l : lines) found = found || l.text.rfind(heading, 0) == 0;
        EXPECT_TRUE(found) << "no section '" << heading << "' for a verb that hello lists";
    }
}

// Works in both directions: each number in a heading or table row must carry the service's name
// for it, and then each op below 64 that the service names must have had a row.
TEST(NativeCoreDoc, OpNumbersAreTheServiceOwn) {
    const std::regex heading("### `([A-Za-z]+)` \\(op ([0-9]+)\\).*");
    const std::regex row("\\| ([0-9]+) \\| `([A-Za-z]+)` \\|.*");
    std::vector<bool> tabled(64, false);
    std::string section;
    for (const Line& l : documentLines()) {
        std::smatch m;
        // A "### " line does not match this prefix, so subsections leave the current section
        // unchanged.
        if (l.text.rfind("## ", 0) == 0) section = l.text;
        if (std::regex_match(l.text, m, heading)) {
            const char* name = rpc::opName(std::stoi(m[2]));
            EXPECT_EQ(name ? name : "(none)", m[1].str()) << "line " << l.number << ": " << l.text;
        } else if (section == "## Op numbers" && std::regex_match(l.text, m, row)) {
            int op = std::stoi(m[1]);
            const char* name = rpc::opName(op);
            EXPECT_EQ(name ? name : "(none)", m[2].str()) << "line " << l.number << ": " << l.text;
            // The bound keeps the index inside `tabled`; larger numbers still had their name
            // compared above.
            if (op < 64) tabled[size_t(op)] = true;
        }
    }
    for (int op = 1; op < 64; ++op)
        EXPECT_TRUE(!rpc::opName(op) || tabled[size_t(op)]) << "op " << op << " is missing from the op table";
}

// "> VERB JSON" is sent as korvane-cli would send it; the next line is the
// expected result, or "error CODE MESSAGE".
TEST(NativeCoreDoc, EveryExampleExchangeGetsTheDocumentedReplies) {
    std::vector<std::vector<Line>> blocks = exchangeBlocks(documentLines());
    EXPECT_FALSE(blocks.empty());
    for (const std::vector<Line>& block : blocks) {
        // A new directory and process for each block keep blocks independent, while the exchanges
        // within one block build on each other's state.
        kvtest::TempDir dir;
        kvtest::CoreClient core;
        for (size_t i = 0; i < block.size(); ++i) {
            const Line& request = block[i];
            SCOPED_TRACE("docs/NATIVE-CORE.md line " + std::to_string(request.number) + ": " + request.text);
            ASSERT_EQ(request.text.rfind("> ", 0), 0u) << "expected a request line";
            ASSERT_LT(i + 1, block.size()) << "a request without its reply";
            // Takes the reply line here, so that the loop's own increment lands on the next
            // request. The checks around it are fatal because one missing line would pair all
            // later requests with the wrong replies.
            const Line& expected = block[++i];
            ASSERT_EQ(expected.text.rfind("< ", 0), 0u) << "line " << expected.number << " should be the reply";

            // $DIR is filled in here and in the expected reply alike, so documented paths agree
            // with a directory whose name changes from run to run.
            std::string text = replaceAll(request.text.substr(2), "$DIR", dir.path());
            size_t space = text.find(' ');
            std::string verb = text.substr(0, space);
            // Without a space, npos made the whole text the verb, and the parameters are empty.
            std::string params = space == std::string::npos ? "" : text.substr(space + 1);
            tools::ClientSession::Reply reply = core.call(verb, params);
            std::string got = reply.ok ? reply.result : "error " + reply.errorCode + " " + reply.errorMessage;
            EXPECT_EQ(got, replaceAll(expected.text.substr(2), "$DIR", dir.path()))
                << "line " << expected.number;
        }
        // The process must also end normally once its block is done.
        EXPECT_EQ(core.finish(), 0);
    }
}

}  // namespace
