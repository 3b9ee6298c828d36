// A 5x7 bitmap font, enough to draw subtitle lines into DVB subtitle objects.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sample {

// Draws `text` (upper case, digits, space and . , ! ? - ') scaled by `scale`
// with a one-pixel margin: pixel code 1 for the letters, 2 for their dark
// outline, 0 elsewhere. Rows of equal width, top to bottom.
std::vector<std::vector<uint8_t>> renderText(std::string_view text, int scale);

}  // namespace sample
