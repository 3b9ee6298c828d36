#pragma once

namespace core {

// Serves newline-delimited JSON requests from standard input until it ends.
// Returns the process exit status.
int serve();

}  // namespace core
