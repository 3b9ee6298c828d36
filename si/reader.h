// korvane-si reads every section and descriptor through the same bounded
// reader as korvane-core.
#pragma once

#include "ts/byte_reader.h"

namespace si {

using Reader = ts::ByteReader;

}  // namespace si
