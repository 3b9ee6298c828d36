#pragma once

#include <string>
#include <vector>

#include "conversation.h"

namespace cli {

struct Request {
    std::string verb;
    std::string params;  // compact JSON object text, or empty
};

// Validates and compacts user-supplied params into out; an error text or empty.
std::string compactParams(const std::string& text, std::string& out);

// Sends the requests (or, when there are none, those read from standard
// input) and prints each result. Returns the exit status.
int runRequests(const Options& options, const std::vector<Request>& requests);

}  // namespace cli
