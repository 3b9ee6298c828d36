// What the coordination messages carry for paths between nodes: published
// candidates (bounded), where each peer is at the relay, and the services
// beside the server; old messages without them read as "none".
#include <gtest/gtest.h>

#include "control_wire.h"

namespace {

using namespace meshnode::wire;

TEST(MeshControlWire, EndpointsRequestIsBounded) {
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) many.push_back("192.0.2." + std::to_string(i + 1) + ":41641");
    auto r = decodeRequest(endpointsRequest(9, many));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->op, "endpoints");
    EXPECT_EQ(r->id, 9u);
    ASSERT_EQ(r->endpoints.size(), kMaxEndpoints);
    EXPECT_EQ(r->endpoints.front(), "192.0.2.1:41641");
    EXPECT_TRUE(decodeRequest(statusRequest(3))->endpoints.empty());
}

TEST(MeshControlWire, NetmapWithPathsAndServices) {
    NetPeer pc{"nodepub:01", "pc", {"100.64.0.2"}, "", {"203.0.113.5:41641", "192.0.2.10:41641"}, "home"};
    NetPeer device{"nodepub:02", "phone", {"100.64.0.9"}, "", {}, ""};
    Services services{"203.0.113.10:8390", "home", "203.0.113.10:8392", "203.0.113.10:41000"};
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"netmap", netmapPush({pc, device}, services)},
        {"registration", registeredReply(4, {"tablet", {"100.64.0.3"}, {pc, device}, services})},
    };
    for (const Case& c : cases) {
        auto in = decodeIncoming(c.text);
        ASSERT_TRUE(in) << c.name;
        auto peers = netPeersFrom(in->body);
        ASSERT_EQ(peers.size(), 2u) << c.name;
        EXPECT_EQ(peers[0].endpoints, pc.endpoints) << c.name;
        EXPECT_EQ(peers[0].relay, "home") << c.name;
        EXPECT_TRUE(peers[1].endpoints.empty()) << c.name;
        EXPECT_EQ(peers[1].relay, "") << c.name;
        EXPECT_EQ(servicesFrom(in->body), services) << c.name;
    }
    // A server without the services, or an older one, offers none.
    auto plain = decodeIncoming(netmapPush({pc}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body.get("services").isNull(), true);
    EXPECT_EQ(servicesFrom(plain->body), Services{});
    EXPECT_EQ(registeredFrom(decodeIncoming(registeredReply(1, {"pc", {}, {}, {}}))->body).services, Services{});
}

}  // namespace
