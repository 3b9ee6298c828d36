// The command line of korvane-si.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace si {

struct Options {
    bool eit = false;
    bool nit = false;
    bool ait = false;
    long long seconds = 0;  // as given; below 1 selects the default
};

inline constexpr const char* kUsage = "usage: korvane-si [--eit] [--nit] [--ait] [--seconds N] < stream.ts\n";

// nullopt for an unknown argument or a --seconds without its number.
std::optional<Options> parseOptions(const std::vector<std::string>& args);
// The time limit of a run in seconds.
long long timeLimitSeconds(const Options& options);

}  // namespace si
