// Works on JSON as text, without re-ordering members: replies keep the
// member order the service wrote, which a parsed json::Value would lose.
// The syntax is json::Reader's, so these accept exactly what the service's
// own parser accepts, nesting limit included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

// Raw text of member `key` of the top-level object in `text`; nullopt when
// there is no such member or the text is not well-formed up to its end.
std::optional<std::string_view> member(std::string_view text, std::string_view key);

// Re-indents JSON with two spaces per level; text that does not read as
// one JSON value comes back as it is.
std::string pretty(std::string_view json);

}  // namespace tools
