// Decoded pages from the shell: `subs` shows a DVB subtitle page of a
// transport stream (terminal preview, PPM or PAM file), `teletext` shows a
// teletext page as coloured text.
#pragma once

#include "conversation.h"

namespace cli {

// True for the subcommands handled here.
bool isPageCommand(const char* name);

// argv[0] is the subcommand; returns the exit status.
int runPageCommand(const Options& options, int argc, char** argv);

}  // namespace cli
