/*
 * Feeds request lines to an rpc::Dispatcher and checks the reply text, first without a session
 * key, then through the hello handshake, then on a bound session. The fixture puts the core verbs
 * and three small verbs of its own on one dispatcher, and holds a ClientSession that seals
 * requests and opens sealed replies. Until a key is bound, replies are plain JSON and are compared
 * byte for byte; after bind() they go through session.open(). The handshake uses up request seq 1,
 * so the next request a bound dispatcher accepts carries seq 2.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "client_session.h"
#include "epg/store.h"
#include "rpc/dispatcher.h"
#include "rpc/params.h"
#include "verbs.h"

namespace {

std::string err(const std::string& id, const std::string& code, const std::string& message) {
    return "{\"id\":" + id + ",\"ok\":false,\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message +
           "\"}}";
}

// GoogleTest builds a new fixture for each test, so a key bound in one test is not there in the
// next.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        core::registerVerbs(d, store);
        d.on("boom", [](const json::Value&, json::Writer& out) {
            out.beginObject();  // partial output must be discarded
            throw std::runtime_error("disk on fire");
        });
        // Called without params, this verb throws out of requireNumber, which shows that a
        // VerbError keeps its own code where boom's std::runtime_error becomes E_INTERNAL.
        d.on("refuse", [](const json::Value& p, json::Writer&) { rpc::requireNumber(p, "n"); });
        // Writes nothing, and the reply must still be valid JSON: its result is null.
        d.on("quiet", [](const json::Value&, json::Writer&) {});
    }

    // Binds the session key; the reply must be sealed with seq 1.
    void bind() {
        // A failed ASSERT here returns from bind() only; the calling test goes on running.
        auto r = session.open(d.handle(session.helloLine()));
        ASSERT_TRUE(r.sealOk) << r.problem;
        ASSERT_TRUE(r.ok);
    }

    // Declared before the dispatcher, so it is built first and destroyed last, and outlives the
    // verbs registered with it.
    epg::Store store{[] { return int64_t{0}; }};
    rpc::Dispatcher d;
    tools::ClientSession session;
};

// An op found in the table wins over the method name, so op 2 with method "nosuch" still pings.
// Ops 0 and -1 count as absent and leave the choice to the method. An id that is not a number is
// answered as 0. Nesting is limited to 64: 65 brackets, or one brace and 64 brackets, are refused,
// while 70 brackets inside a string do not count, even after an escaped quote.
TEST_F(DispatcherTest, UnauthenticatedRequests) {
    struct Case {
        std::string line, reply;
    } cases[] = {
        {"{\"id\":3,\"method\":\"ping\"}", "{\"id\":3,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"id\":3,\"method\":\"ping\"}\r", "{\"id\":3,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"id\":4,\"op\":2.5,\"method\":\"ping\"}", "{\"id\":4,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"op\":2,\"method\":\"nosuch\"}", "{\"id\":0,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"id\":\"x\",\"op\":2}", "{\"id\":0,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"id\":1e20,\"op\":2}", "{\"id\":1e+20,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"id\":-2.5,\"op\":2,\"params\":null}", "{\"id\":-2.5,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"op\":38}", err("0", "E_UNKNOWN_METHOD", "unknown op: 38")},
        {"{\"op\":12}", err("0", "E_UNKNOWN_METHOD", "unknown op: 12")},
        {"{\"op\":1e300}", err("0", "E_UNKNOWN_METHOD", "unknown op: -2147483648")},
        {"{\"op\":2147483648}", err("0", "E_UNKNOWN_METHOD", "unknown op: -2147483648")},
        {"{\"op\":2147483647}", err("0", "E_UNKNOWN_METHOD", "unknown op: 2147483647")},
        {"{\"op\":0}", err("0", "E_BAD_REQUEST", "missing method")},
        {"{\"op\":-1,\"method\":\"\"}", err("0", "E_BAD_REQUEST", "missing method")},
        {"{\"method\":\"nosuch\"}", err("0", "E_UNKNOWN_METHOD", "unknown method: nosuch")},
        {"{\"op\":3}", err("0", "E_BAD_PARAMS", "'file' must be a non-empty string")},
        {"{\"op\":2,\"params\":[1]}", err("0", "E_BAD_PARAMS", "params must be an object")},
        {"{\"op\":2,\"params\":\"x\"}", err("0", "E_BAD_PARAMS", "params must be an object")},
        {"[1]", err("0", "E_BAD_REQUEST", "request is not an object")},
        {"{\"a\" 1}", err("0", "E_BAD_REQUEST", "bad json: json: unexpected character at 5")},
        {"-", err("0", "E_BAD_REQUEST", "bad json: stod")},
        {"{\"id\":1e999}", err("0", "E_BAD_REQUEST", "bad json: stod")},
        {"\x01\xff\xfe", err("0", "E_BAD_REQUEST", "bad json: json: bad value at 0")},
        {"{\"op\":2,\"x\":\"\\u12\"}", err("0", "E_BAD_REQUEST", "bad json: json: bad \\\\u escape at 15")},
        {std::string(65, '['), err("0", "E_BAD_REQUEST", "request nested deeper than 64")},
        {"{\"a\":" + std::string(64, '[') + "}", err("0", "E_BAD_REQUEST", "request nested deeper than 64")},
        {"{\"s\":\"" + std::string(70, '[') + "\",\"op\":2}", "{\"id\":0,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"s\":\"\\\"" + std::string(70, '[') + "\",\"op\":2}", "{\"id\":0,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"id\":5,\"method\":\"boom\"}", err("5", "E_INTERNAL", "disk on fire")},
        {"{\"id\":6,\"method\":\"refuse\"}", err("6", "E_BAD_PARAMS", "'n' must be a number")},
        {"{\"id\":7,\"method\":\"quiet\"}", "{\"id\":7,\"ok\":true,\"result\":null}"},
        {"{\"op\":1,\"params\":{\"protocol\":2}}",
         err("0", "E_PROTOCOL_MISMATCH", "client speaks protocol 2, daemon speaks 1")},
        {"{\"op\":1,\"params\":{\"protocol\":1e300}}",
         err("0", "E_PROTOCOL_MISMATCH", "client speaks protocol 2147483647, daemon speaks 1")},
        {"{\"op\":1,\"params\":{\"protocol\":-1e300}}",
         err("0", "E_PROTOCOL_MISMATCH", "client speaks protocol -2147483648, daemon speaks 1")},
        {"{\"op\":2,\"mac\":\"abc\"}", err("0", "E_AUTH_FAILED", "request carries mac before session key handshake")},
        // A mac member followed by another member is not a MAC.
        {"{\"op\":2,\"mac\":\"abc\",\"seq\":3}", "{\"id\":0,\"ok\":true,\"result\":{\"pong\":true}}"},
        {"{\"op\":2,\"mac\":\"a=c\"}", "{\"id\":0,\"ok\":true,\"result\":{\"pong\":true}}"},
    };
    // One dispatcher answers the whole table, so a row that left state behind would show up in a
    // later row.
    for (const auto& c : cases) EXPECT_EQ(d.handle(c.line), c.reply) << c.line;
    EXPECT_FALSE(d.keyBound());

    // An op of the table whose verb nobody registered.
    rpc::Dispatcher bare;
    // Op 3 is turned into its name before the verb is looked up, so the error names epgOpen, while
    // ops 12 and 38 are reported by number.
    EXPECT_EQ(bare.handle("{\"op\":3}"), err("0", "E_UNKNOWN_METHOD", "unknown method: epgOpen"));
}

// Protocol 1.7 is cut to 1 and so matches. The verbs come sorted by name, with the fixture's boom,
// quiet and refuse among them, so registering another verb changes this string. No sessionKey is
// sent, so the reply is unsealed.
TEST_F(DispatcherTest, HelloListsVerbsInTableOrderAndAcceptsFractionalProtocol) {
    EXPECT_EQ(d.handle("{\"op\":1,\"params\":{\"protocol\":1.7}}"),
              "{\"id\":0,\"ok\":true,\"result\":{\"protocol\":1,\"build\":\"04c4d675bf71\","
              "\"verbs\":[\"boom\",\"epgIngest\",\"epgOpen\",\"epgRange\",\"epgStatus\",\"hello\","
              "\"listChannels\",\"ping\",\"quiet\",\"refuse\",\"tunerPlan\"]}}");
}

TEST_F(DispatcherTest, HandshakeRefusals) {
    // Puts the key into the params unchecked, so that malformed keys reach the dispatcher under an
    // otherwise well-formed seal.
    auto hello = [&](const std::string& key, uint64_t seq) {
        return session.sealed(1, "hello", "{\"sessionKey\":\"" + key + "\"}", seq);
    };
    // 43 base64url characters hold 258 bits, two more than 32 bytes need. Those two must be zero:
    // a final 'A' satisfies that, a final 'B' sets the lowest one and is refused.
    std::string good(43, 'A');
    // The key's form is checked before the MAC: the row with the number 5 as key has no MAC at all
    // and still gets E_BAD_PARAMS. Only a well-formed key gets as far as E_AUTH_FAILED.
    struct Case {
        std::string line, reply;
    } cases[] = {
        {hello(std::string(42, 'A'), 1), err("1", "E_BAD_PARAMS", "sessionKey must be a 32-byte base64url key")},
        {hello(std::string(44, 'A'), 1), err("1", "E_BAD_PARAMS", "sessionKey must be a 32-byte base64url key")},
        {hello(std::string(42, 'A') + "=", 1), err("1", "E_BAD_PARAMS", "sessionKey must be a 32-byte base64url key")},
        {hello(std::string(42, 'A') + "+", 1), err("1", "E_BAD_PARAMS", "sessionKey must be a 32-byte base64url key")},
        {hello(std::string(42, 'A') + "B", 1), err("1", "E_BAD_PARAMS", "sessionKey must be a 32-byte base64url key")},
        {"{\"id\":1,\"method\":\"hello\",\"params\":{\"sessionKey\":5},\"seq\":1}",
         err("1", "E_BAD_PARAMS", "sessionKey must be a 32-byte base64url key")},
        // The MAC is made with the session's own key, not with the one sent.
        {hello(good, 1), err("1", "E_AUTH_FAILED", "bad or missing request mac")},
        {"{\"id\":1,\"method\":\"hello\",\"params\":{\"sessionKey\":\"" + good + "\"},\"seq\":1}",
         err("1", "E_AUTH_FAILED", "bad or missing request mac")},
    };
    for (const auto& c : cases) EXPECT_EQ(d.handle(c.line), c.reply) << c.line;
    EXPECT_FALSE(d.keyBound());
}

TEST_F(DispatcherTest, HelloWithWrongSeqBindsNothing) {
    std::string line = session.helloLine();
    // Makes sure the client's own hello really uses seq 1; otherwise the re-sealed line below
    // would not differ in the way the test means.
    size_t p = line.find("\"seq\":1");
    ASSERT_NE(p, std::string::npos);
    // Re-seal the same hello with seq 2 under the session's key.
    std::string key = line.substr(line.find("sessionKey\":\"") + 13, 43);
    // The MAC is valid for this line, so seq is the one thing left to refuse. The key was cut out
    // by position: 13 is the length of sessionKey":" and 43 that of the key text.
    std::string bad = session.sealed(1, "hello", "{\"protocol\":1,\"sessionKey\":\"" + key + "\"}", 2);
    EXPECT_EQ(d.handle(bad), err("1", "E_AUTH_FAILED", "initial hello seq must be 1"));
    EXPECT_FALSE(d.keyBound());
    // Had the refused hello kept its key, this one would be answered with "session key already
    // bound".
    bind();  // the proper hello still works afterwards
    EXPECT_TRUE(d.keyBound());
}

TEST_F(DispatcherTest, BoundSessionSealsEveryReplyAndRefusesBadSeqOrMac) {
    bind();
    std::string key = "\"sessionKey\":\"" + std::string(43, 'A') + "\"";

    // A second handshake is refused, sealed, and does not consume seq 2.
    auto r = session.open(d.handle(session.sealed(9, "hello", "{" + key + "}", 2)));
    EXPECT_TRUE(r.sealOk) << r.problem;
    EXPECT_EQ(r.errorCode, "E_BAD_REQUEST");
    EXPECT_EQ(r.errorMessage, "session key already bound");

    // The MAC is checked before seq, and seq before params. Seq must be exactly one above the last
    // accepted: with 1 used by the hello, 1 is a replay, 3 skips one and 0 is too low. The last
    // row passes both checks and fails on its params, yet leaves seq 2 unused as well.
    struct Case {
        std::string line, code, message;
    } refusals[] = {
        {"{\"id\":2,\"method\":\"ping\",\"seq\":2}", "E_AUTH_FAILED", "bad or missing request mac"},
        {session.sealed(2, "ping", "", 1), "E_AUTH_FAILED", "bad or replayed request seq"},
        {session.sealed(2, "ping", "", 3), "E_AUTH_FAILED", "bad or replayed request seq"},
        {session.sealed(2, "ping", "", 0), "E_AUTH_FAILED", "bad or replayed request seq"},
        {"{\"id\":2,\"method\":\"ping\",\"seq\":2,\"mac\":\"" + std::string(43, 'A') + "\"}", "E_AUTH_FAILED",
         "bad or missing request mac"},
        {"{\"id\":2,\"method\":\"ping\",\"seq\":2,\"mac\":\"abc\"}", "E_AUTH_FAILED", "bad or missing request mac"},
        {"{\"id\":2,\"method\":\"ping\",\"seq\":2,\"mac\":\"abc\",\"x\":1}", "E_AUTH_FAILED",
         "bad or missing request mac"},
        {session.sealed(2, "ping", "[1]", 2), "E_BAD_PARAMS", "params must be an object"},
    };
    for (const auto& c : refusals) {
        auto rr = session.open(d.handle(c.line));
        EXPECT_TRUE(rr.sealOk) << rr.problem << " for " << c.line;
        EXPECT_EQ(rr.errorCode, c.code) << c.line;
        EXPECT_EQ(rr.errorMessage, c.message) << c.line;
    }
    // A MAC that differs in one character.
    std::string good = session.sealed(2, "ping", "", 2);
    std::string tampered = good;
    // The line ends in a quote and a brace, so size() - 3 is the last character of the MAC.
    // Choosing between 'A' and 'B' guarantees a change and stays within the base64url alphabet.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(session.open(d.handle(tampered)).errorMessage, "bad or missing request mac");
    // Seq values that are not a usable integer.
    for (const char* seq : {"2.5", "\"2\"", "9007199254740992", "1e300", "-1"}) {
        // Built by hand to hold seq texts that are no plain integer. 9007199254740992 is 2^53,
        // from where a double can no longer tell each integer from the next.
        std::string body = std::string("{\"id\":2,\"method\":\"ping\",\"seq\":") + seq + "}";
        // The MAC is computed over the body with its closing brace, then inserted before that
        // brace. It verifies, so the refusal comes from seq.
        std::string line = body.substr(0, body.size() - 1) + ",\"mac\":\"" + session.macOf("req:", body) + "\"}";
        EXPECT_EQ(session.open(d.handle(line)).errorMessage, "bad or replayed request seq") << seq;
    }

    // None of the refusals advanced lastSeq: seq 2 is still the next one.
    auto ok = session.open(d.handle(good));
    EXPECT_TRUE(ok.sealOk) << ok.problem;
    EXPECT_EQ(ok.result, "{\"pong\":true}");
    // The same line again: its MAC still verifies, but seq 2 is now used up.
    EXPECT_EQ(session.open(d.handle(good)).errorMessage, "bad or replayed request seq");
}

TEST_F(DispatcherTest, SealedReplyBytesFollowTheDocumentedOrder) {
    bind();
    std::string line = session.sealed(7, "ping", "{}", 2);
    std::string reply = d.handle(line);
    // The reply has seq 2 because the reply to the hello had seq 1. Members must stand in just
    // this order, since the MAC covers the bytes and not the parsed values.
    std::string body = "{\"id\":7,\"ok\":true,\"result\":{\"pong\":true},\"seq\":2}";
    EXPECT_EQ(reply, body.substr(0, body.size() - 1) + ",\"mac\":\"" + session.macOf("res:", body) + "\"}");
    EXPECT_TRUE(session.open(reply).sealOk);
    // Errors produced before parsing are sealed too once a key is bound.
    auto r = session.open(d.handle(std::string(65, '{')));
    EXPECT_TRUE(r.sealOk);
    EXPECT_EQ(r.errorMessage, "request nested deeper than 64");
}

}  // namespace
