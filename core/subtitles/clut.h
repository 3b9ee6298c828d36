// Colour look-up tables of DVB subtitles: the defaults and the conversion
// of CLUT entries (Y, Cr, Cb, T) to packed RGBA.
#pragma once

#include <cstdint>

#include "subtitles/dvbsub_decoder.h"

namespace subtitles {

// The default CLUTs: used for a CLUT_id never defined, and as the start of
// every new definition.
const SubClut& defaultClut();

// A full-range entry. Y = 0 is transparent black whatever the rest says.
uint32_t entryColour(int y, int cr, int cb, int t);

}  // namespace subtitles
