// The JSON document of a run: one compact line built from the scanner.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "scanner.h"

namespace si {

struct DocumentOptions {
    bool nitRequested = false;  // --nit: completeness waits for the NIT actual
    bool events = false;        // --eit: the events are printed
};

// Takes the document piece by piece, in order.
using DocumentSink = std::function<void(std::string_view)>;

// Writes the document without its final newline. It is never held whole:
// the events, by far its largest part, are written one at a time.
void writeDocument(const Scanner& scanner, const DocumentOptions& options, const DocumentSink& sink);

// The document without its final newline, as one string.
std::string buildDocument(const Scanner& scanner, const DocumentOptions& options);

}  // namespace si
