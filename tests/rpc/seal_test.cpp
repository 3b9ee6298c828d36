// Sealed lines, which the dispatcher and the client session read and write
// through the same code: where a line carries its MAC, and that a seal
// made at one end opens at the other only in its own direction.
#include "rpc/seal.h"

#include <gtest/gtest.h>

#include <string>

#include "client_session.h"
#include "rpc/dispatcher.h"
#include "rpc/handshake_verbs.h"

namespace {

TEST(Seal, MacIsFoundOnlyAsTheLastMemberOfTheLine) {
    struct Case {
        const char* name;
        std::string line;
        bool present;
        std::string mac, body;
    } cases[] = {
        {"last member", R"({"id":1,"seq":2,"mac":"aZ0-_"})", true, "aZ0-_", R"({"id":1,"seq":2})"},
        {"the last of two markers", R"({"a":",\"mac\":\"x","mac":"abc"})", true, "abc", R"({"a":",\"mac\":\"x"})"},
        {"shortest line that carries one", R"(,"mac":"a"})", true, "a", "}"},
        {"a member after it", R"({"mac":"abc","x":1})", false, "", ""},
        {"first member, no comma before it", R"({"mac":"abc"})", false, "", ""},
        {"empty MAC", R"({"id":1,"mac":""})", false, "", ""},
        {"character outside base64url", R"({"id":1,"mac":"ab=c"})", false, "", ""},
        {"space before the brace", R"({"id":1,"mac":"abc" })", false, "", ""},
        {"carriage return after it", "{\"id\":1,\"mac\":\"abc\"}\r", false, "", ""},
    };
    for (const Case& c : cases) {
        rpc::MacSplit m = rpc::splitMac(c.line);
        EXPECT_EQ(m.present, c.present) << c.name;
        if (!c.present) continue;
        EXPECT_EQ(m.mac, c.mac) << c.name;
        EXPECT_EQ(m.body, c.body) << c.name;
    }
}

TEST(Seal, EachEndOpensTheOthersSealInItsDirectionOnly) {
    tools::ClientSession client;
    rpc::Dispatcher d;
    rpc::registerHandshakeVerbs(d);
    std::string hello = client.helloLine();
    rpc::MacSplit request = rpc::splitMac(hello);
    ASSERT_TRUE(request.present);
    std::string reply = d.handle(hello);
    ASSERT_TRUE(d.keyBound()) << reply;
    // The dispatcher's reply opens at the client, which read its seal
    // with the same splitter.
    tools::ClientSession::Reply r = client.open(reply);
    EXPECT_TRUE(r.sealOk) << r.problem;
    // The request's MAC verifies as a request only: a seal never opens in
    // the other direction.
    std::string echoed = d.handle(client.sealed(5, "ping", "", 2));
    rpc::MacSplit replySplit = rpc::splitMac(echoed);
    ASSERT_TRUE(replySplit.present);
    EXPECT_EQ(replySplit.mac, client.macOf(rpc::kReplyTag, replySplit.body));
    EXPECT_NE(replySplit.mac, client.macOf(rpc::kRequestTag, replySplit.body));
    EXPECT_EQ(request.mac, client.macOf(rpc::kRequestTag, request.body));
    EXPECT_NE(request.mac, client.macOf(rpc::kReplyTag, request.body));
}

TEST(Seal, ClientCallsALineWithoutAWellFormedMacUnsealed) {
    tools::ClientSession client;
    const std::string body = R"({"id":1,"ok":true,"result":{},"seq":1})";
    std::string mac = client.macOf(rpc::kReplyTag, body);
    std::string sealed = body.substr(0, body.size() - 1) + ",\"mac\":\"" + mac + "\"}";
    struct Case {
        std::string line, problem;
    } cases[] = {
        {body, "reply is not sealed"},
        {body.substr(0, body.size() - 1) + ",\"mac\":\"\"}", "reply is not sealed"},
        {body.substr(0, body.size() - 1) + ",\"mac\":\"" + mac.substr(0, 42) + "=\"}", "reply is not sealed"},
        {body.substr(0, body.size() - 1) + ",\"mac\":\"" + std::string(43, 'A') + "\"}", "reply MAC does not verify"},
        {sealed, ""},
    };
    for (const Case& c : cases) {
        tools::ClientSession::Reply r = client.open(c.line);
        EXPECT_EQ(r.problem, c.problem) << c.line;
        EXPECT_EQ(r.sealOk, c.problem.empty()) << c.line;
    }
}

}  // namespace
