/*
 * Picks the mode from the first argument and ignores later ones: serve returns the exit code of
 * core::serve(), --version prints to stdout, and anything unknown, or no argument at all, prints
 * the usage to stderr and exits with 1.
 */
#include <cstdio>
#include <cstring>

#include "rpc/dispatcher.h"
#include "serve.h"

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "serve") == 0) return core::serve();
    if (std::strcmp(mode, "--version") == 0) {
        std::printf("korvane-core protocol %d build %s\n", rpc::kProtocol, rpc::kBuild);
        return 0;
    }
    if (std::strcmp(mode, "lock") == 0) {
        std::fputs("korvane-core lock: Windows only\n", stderr);
        return 2;
    }
    std::fputs(
        "usage: korvane-core serve      (newline-delimited JSON requests on stdin, see docs/NATIVE-CORE.md)\n"
        "       korvane-core lock       (Windows: holds files read-only for the app: lock|unlock\tpath per line)\n"
        "       korvane-core --version\n",
        stderr);
    return 1;
}
