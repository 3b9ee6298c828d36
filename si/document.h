// The JSON document of a run: one compact line built from the scanner.
#pragma once

#include <string>

#include "scanner.h"

namespace si {

struct DocumentOptions {
    bool nitRequested = false;  // --nit: completeness waits for the NIT actual
    bool events = false;        // --eit: the events are printed
};

// The document without its final newline.
std::string buildDocument(const Scanner& scanner, const DocumentOptions& options);

}  // namespace si
