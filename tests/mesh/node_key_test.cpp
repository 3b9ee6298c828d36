// The public text form that the node and the coordination server both write.
#include "node_key.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(NodeKey, PublicTextIsThePrefixAndLowerCaseHex) {
    std::array<uint8_t, 32> value{};
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(0xE0 + i);
    const std::string text = meshnode::publicText(value);
    EXPECT_EQ(text,
              "nodepub:e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    EXPECT_EQ(meshnode::shortKey(text), "nodepub:e0e1e2e3");
    EXPECT_EQ(meshnode::publicText({}), "nodepub:" + std::string(64, '0'));
}

}  // namespace
