/*
 * Builds JSON text by appending to strings. JsonObject keeps its members as one comma-separated
 * run without braces, and its adders first call key(), which places the comma and the name, then
 * append the value and return the object for chaining.
 */
#include "json_text.h"

#include <charconv>

#include "json/writer.h"

namespace meshnet {

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    json::appendEscaped(out, s);
    out += '"';
}

void appendJsonInt(std::string& out, int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void JsonObject::key(std::string_view k) {
    // An empty run marks the first member, which takes no comma. Duplicate names are not detected.
    if (!members_.empty()) members_ += ',';
    appendJsonString(members_, k);
    members_ += ':';
}

JsonObject& JsonObject::str(std::string_view k, std::string_view value) {
    key(k);
    appendJsonString(members_, value);
    return *this;
}

JsonObject& JsonObject::boolean(std::string_view k, bool value) {
    key(k);
    members_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::integer(std::string_view k, int64_t value) {
    key(k);
    appendJsonInt(members_, value);
    return *this;
}

JsonObject& JsonObject::strings(std::string_view k, const std::vector<std::string>& values) {
    key(k);
    members_ += jsonStringArray(values);
    return *this;
}

// The text goes in unchecked, so it must be one complete JSON value.
JsonObject& JsonObject::raw(std::string_view k, std::string_view json) {
    key(k);
    members_ += json;
    return *this;
}

std::string jsonStringArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        appendJsonString(out, values[i]);
    }
    return out + "]";
}

}  // namespace meshnet
