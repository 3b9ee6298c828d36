// DVB event information (PID 0x0012).
#include "tables.h"

namespace si {

// Sections reach here only with --eit; their events are not read yet.
bool onDvbEit(SiState&, const Section&) { return true; }

}  // namespace si
