// An in-process registry with short deadlines, and a client that connects
// and authenticates, for the session tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mux/frame.h"
#include "mux/registry.h"
#include "mux_client.h"

namespace muxtest {

inline const std::string kToken(40, 't');
constexpr int kMs = 10000;

inline mux::Limits shortLimits(int acceptMs = 3000) {
    mux::Limits l;
    l.acceptTimeoutMs = acceptMs;
    return l;
}

// Connects and proves the token; expects the ready frame.
inline tools::MuxClient connectReady(const mux::Session& s, const std::string& token = kToken) {
    tools::MuxClient c;
    EXPECT_TRUE(c.connect(s.port()));
    c.send(mux::kToken, 0, token);
    auto ready = c.read(kMs);
    EXPECT_TRUE(ready);
    if (ready) {
        EXPECT_EQ(ready->type, mux::kReady);
        EXPECT_EQ(ready->id, s.id());
        EXPECT_TRUE(ready->payload.empty());
    }
    return c;
}

inline std::vector<uint8_t> be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

}  // namespace muxtest
