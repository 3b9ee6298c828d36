// Names that the document gives to numbers of the tables.
#pragma once

#include <cstdint>

namespace si {

// "tv", "radio", ... for a service_type; "other" for the rest.
const char* serviceTypeName(uint8_t serviceType);
// The conditional-access system of a CA_system_id, or nullptr when unknown.
const char* caSystemName(uint16_t caSystemId);

}  // namespace si
