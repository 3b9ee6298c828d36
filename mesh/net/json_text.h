// Compact JSON text for the event lines and the coordination protocol:
// members in the order they are added, strings escaped by the shared JSON
// writer (invalid UTF-8 repaired to U+FFFD), and 64-bit integers written in
// full, which a writer of doubles could not promise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meshnet {

void appendJsonString(std::string& out, std::string_view s);
void appendJsonInt(std::string& out, int64_t v);

// The members of one object; text() adds the braces.
class JsonObject {
public:
    JsonObject& str(std::string_view key, std::string_view value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& integer(std::string_view key, int64_t value);
    JsonObject& strings(std::string_view key, const std::vector<std::string>& values);
    // An already encoded value (object or array).
    JsonObject& raw(std::string_view key, std::string_view json);

    bool empty() const { return members_.empty(); }
    const std::string& members() const { return members_; }
    std::string text() const { return "{" + members_ + "}"; }

private:
    void key(std::string_view k);
    std::string members_;
};

std::string jsonStringArray(const std::vector<std::string>& values);

}  // namespace meshnet
