#include "interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace cli {
namespace {

// A signal handler can reach nothing but globals; these two are written
// once by catchInterrupts() before any thread exists and then only by the
// handler (the flag) or never again (the pipe).
volatile sig_atomic_t caught = 0;
int wakePipe[2] = {-1, -1};

extern "C" void onInterrupt(int signal) {
    int saved = errno;
    // If cleaning up hangs, the next Ctrl-C still ends the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    caught = signal;
    char byte = 1;
    ssize_t ignored = ::write(wakePipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

void catchInterrupts() {
    if (wakePipe[0] >= 0 || ::pipe(wakePipe) != 0) return;
    for (int fd : wakePipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // the waits that matter also watch the pipe
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

int interruptSignal() { return caught; }

int interruptFd() { return wakePipe[0]; }

}  // namespace cli
