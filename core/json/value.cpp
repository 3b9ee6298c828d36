#include "json/value.h"

namespace json {

const Value& null() {
    static const Value shared;
    return shared;
}

const Value& Value::get(std::string_view key) const {
    if (kind != Kind::Object) return null();
    auto it = object.find(key);
    return it == object.end() ? null() : it->second;
}

bool Value::has(std::string_view key) const {
    return kind == Kind::Object && object.find(key) != object.end();
}

std::string Value::stringOr(std::string_view key, std::string_view fallback) const {
    const Value& v = get(key);
    return v.kind == Kind::String ? v.string : std::string(fallback);
}

}  // namespace json
