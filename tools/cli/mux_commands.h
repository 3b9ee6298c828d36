// Multiplex sessions from the shell: stream a transport stream through a
// split, or list what the consumers send back.
#pragma once

#include <string>

#include "conversation.h"

namespace cli {

struct StreamJob {
    std::string input = "-";   // a file, or "-" for standard input
    std::string output = "-";  // split: where the programme goes
    int sid = -1;              // split service id
    std::string cleanPrefs;    // frames: a clean consumer with these preferences
    int tapPid = -1;           // frames: a tap on this PID
    bool summary = false;      // frames: counts instead of one line per frame
};

// `split SID [INPUT] [-o OUTPUT]`
int runSplit(const Options& options, const StreamJob& job);
// `frames [--split SID] [--clean JSON] [--tap PID] [--summary] [INPUT]`
int runFrames(const Options& options, const StreamJob& job);

}  // namespace cli
