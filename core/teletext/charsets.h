// Character sets of level 1 and 1.5 teletext (EN 300 706, 15.2-15.6): the
// national option subsets of the Latin G0 set, the Latin G2 set, and the
// composition of a letter with a G2 diacritical mark.
#pragma once

#include <cstdint>
#include <string>

namespace teletext {

// The character of G0 code 0x20-0x7F under national option 0-7: the
// thirteen national positions come from the option's subset, 0x7F is a
// black square, everything else is ASCII.
char32_t g0Char(int nationalOption, uint8_t code);

// The Latin G2 character of code 0x20-0x7F.
char32_t g2Char(uint8_t code);

// The one precomposed character that canonical composition makes of
// `base` followed by the combining `mark`, or 0 when there is none.
char32_t compose(char32_t base, char32_t mark);

}  // namespace teletext
