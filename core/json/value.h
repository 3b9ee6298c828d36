// The parsed JSON value shared by every interface of korvane-core.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class Kind : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// Holds every member at once rather than a union: only the member that
// matches `kind` is meaningful. Objects are std::map<std::string, ...>, whose
// ordering is unsigned byte-wise with the shorter key first on a common prefix.
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value, std::less<>> object;

    bool isNull() const { return kind == Kind::Null; }
    bool isBool() const { return kind == Kind::Bool; }
    bool isNumber() const { return kind == Kind::Number; }
    bool isString() const { return kind == Kind::String; }
    bool isArray() const { return kind == Kind::Array; }
    bool isObject() const { return kind == Kind::Object; }

    // Member lookup that never fails: anything missing is the shared null.
    const Value& get(std::string_view key) const;
    bool has(std::string_view key) const;
    std::string stringOr(std::string_view key, std::string_view fallback) const;
};

// The process-wide immutable null returned for missing members.
const Value& null();

// Parses the first JSON value in `text`; trailing bytes are ignored.
// Throws std::runtime_error("json: <reason> at <offset>") on malformed input,
// and std::invalid_argument / std::out_of_range when a number token cannot be
// converted. Nesting is limited to 64 containers.
Value parse(std::string_view text);

// For documents too large to hold as one Value: parses the first JSON value
// in `text` by the same rules as parse(), but when it is an object hands
// each member to `member` in document order instead of keeping it (a
// repeated key comes again; parse() would keep the later value). Returns
// false, without calling `member`, when the value is not an object. Throws
// what parse() throws; members handed over before a failure stay handed over.
using MemberSink = std::function<void(std::string&& key, Value&& value)>;
bool parseObjectMembers(std::string_view text, const MemberSink& member);

}  // namespace json
