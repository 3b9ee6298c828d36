// The document parser as it was before json::Value became compact: plain
// standard containers built with the pull reader, kept as the reference
// that the differential fuzz target holds json::parse to.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace jsonref {

struct Value {
    json::Kind kind = json::Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value, std::less<>> object;
};

// Numbers go through strtod alone, so the reader's shortcut is checked too.
Value parse(std::string_view text);

using MemberSink = std::function<void(std::string&& key, Value&& value)>;
bool parseObjectMembers(std::string_view text, const MemberSink& member);

}  // namespace jsonref
