// The sidecar's command line and join-key rules over arbitrary bytes: the
// input split at NUL bytes is an argument vector. Nothing may throw, and a
// text that passes as a join key must look like one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"
#include "proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
        args.push_back(text.substr(start, nul - start));
    args.push_back(text.substr(start));

    mesh::Options options;
    mesh::parseOptions(args, options);
    for (const std::string& a : args) {
        mesh::parseDuration(a);
        mesh::checkTarget(a, false);
        mesh::checkTarget(a, true);
        if (mesh::isJoinKey(a)) {
            std::string_view k = mesh::trimSpace(a);
            if (k.size() < 8 || k.size() > 209 || k.find(' ') != std::string_view::npos) std::abort();
        }
    }
    return 0;
}
