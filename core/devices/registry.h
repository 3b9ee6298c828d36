// The client rules that Korvane Desktop registered, under its version
// string. The built-in rules are not kept here.
#pragma once

#include <string>
#include <vector>

#include "devices/rules.h"

namespace devices {

struct Registry {
    bool registered = false;
    std::string version;
    std::vector<ClientRule> rules;  // highest priority first
    RuleScreen screen;              // of `rules`
};

}  // namespace devices
