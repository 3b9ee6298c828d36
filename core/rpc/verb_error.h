// What a verb throws to turn its failure into an error reply.
#pragma once

#include <string>

namespace rpc {

struct VerbError {
    std::string code;
    std::string message;
};

}  // namespace rpc
