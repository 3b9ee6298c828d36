// Works on JSON as text, without re-ordering members: replies keep the
// member order the service wrote, which a parsed json::Value would lose.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

// Offset just past the JSON value that starts at `pos` (after whitespace),
// or std::string_view::npos when the text is not well-formed there.
size_t skipValue(std::string_view text, size_t pos);

// Raw text of member `key` of the top-level object in `text`.
std::optional<std::string_view> member(std::string_view text, std::string_view key);

// Re-indents compact JSON with two spaces per level.
std::string pretty(std::string_view json);

}  // namespace tools
