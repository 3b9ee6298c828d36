/*
 * Starts a child program with optional pipes to its standard streams, exchanges data with it under
 * time limits, and collects its exit status. Standard output goes through fill() into buffer_,
 * which readLine(), readAll() and outputReady() share; standard error is read directly. status_ is
 * set once the child has been reaped, and from then on its pid is no longer signalled or waited
 * for. A Process owns its child: destroying it, or assigning over it, kills a child not yet
 * reaped.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "io/write_all.h"

namespace tools {
namespace {

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Remaining time of a deadline for poll(); -1 stays "no limit".
int remaining(int64_t deadline) {
    // poll() takes a duration, not a point in time. A deadline already past gives 0, which still
    // checks once without waiting.
    if (deadline < 0) return -1;
    int64_t left = deadline - nowMs();
    return left < 0 ? 0 : static_cast<int>(left);
}

int64_t deadlineFor(int timeoutMs) { return timeoutMs < 0 ? -1 : nowMs() + timeoutMs; }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Applies to the whole process: writing to a closed pipe then fails with EPIPE instead of ending
// the program. spawn() restores the default in the child.
void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

Process Process::spawn(const std::vector<std::string>& argv, Options options) {
    if (argv.empty()) throw std::runtime_error("spawn: no program");
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of the new program. The copies dup2 makes on 0, 1
    // and 2 do not inherit the flag and stay open.
    auto mkpipe = [](int p[2]) {
        if (::pipe(p) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        ::fcntl(p[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(p[1], F_SETFD, FD_CLOEXEC);
    };
    if (options.pipeStdin) mkpipe(in);
    if (options.pipeStdout) mkpipe(out);
    if (options.pipeStderr) mkpipe(err);
    mkpipe(status);  // carries errno of a failed exec back to the parent

    // Built before the fork, since allocating memory in the child of a threaded program could
    // deadlock. The pointers refer to the strings in argv.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // In a group of its own, the child does not get the Ctrl-C typed at the parent's terminal.
        if (options.newProcessGroup) ::setpgid(0, 0);
        if (in[0] >= 0) ::dup2(in[0], 0);
        if (out[1] >= 0) ::dup2(out[1], 1);
        if (err[1] >= 0) ::dup2(err[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(args[0], args.data());
        // Saved first, because later calls may change errno.
        int e = errno;
        ssize_t ignored = ::write(status[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    Process p;
    p.pid_ = pid;
    // The parent must drop the child's ends; with its own copy of the write end open, it would
    // never see end of file on the output.
    if (in[0] >= 0) ::close(in[0]);
    if (out[1] >= 0) ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    p.in_ = in[1];
    p.out_ = out[0];
    p.err_ = err[0];
    ::close(status[1]);
    // Waits for the outcome of exec. Success closes the child's end of the status pipe and the
    // read returns 0; failure delivers the errno value.
    int e = 0;
    ssize_t n;
    do n = ::read(status[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n == sizeof e) {
        // Reaps the child that failed to start, so that p's destructor has nothing left to kill.
        p.wait(-1);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(e));
    }
    return p;
}

Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        closeAll();
        // The child held so far is ended and reaped before its pid is overwritten.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = o.pid_;
        in_ = o.in_;
        out_ = o.out_;
        err_ = o.err_;
        buffer_ = std::move(o.buffer_);
        outEof_ = o.outEof_;
        status_ = o.status_;
        // Without this, the source's destructor would kill the child that has just changed owner.
        o.pid_ = -1;
        o.in_ = o.out_ = o.err_ = -1;
    }
    return *this;
}

Process::~Process() {
    closeAll();
    // Only a child not yet reaped is signalled; after reaping, the system may give its pid to
    // another process. The wait keeps it from staying behind as a zombie.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

void Process::closeAll() {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

bool Process::write(std::string_view bytes) {
    if (bytes.empty()) return true;
    return in_ >= 0 && io::writeAll(in_, bytes);
}

void Process::closeStdin() { closeFd(in_); }

// Returns false on timeout, end of file or error; only the last two set outEof_, so a timed-out
// read can be tried again.
bool Process::fill(int64_t deadline) {
    if (out_ < 0 || outEof_) return false;
    pollfd pfd{out_, POLLIN, 0};
    for (;;) {
        int r = ::poll(&pfd, 1, remaining(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        break;
    }
    char buf[65536];
    ssize_t n;
    do n = ::read(out_, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        outEof_ = true;
        return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> Process::readLine(int timeoutMs) {
    int64_t deadline = deadlineFor(timeoutMs);
    // Bytes already searched are not searched again: with "abc" buffered and "d\n" arriving, the
    // search resumes at 3 and finds the line feed at 4.
    size_t scanned = 0;
    for (;;) {
        size_t nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        scanned = buffer_.size();
        // A partial line stays in buffer_ for a later call; a last line without a line feed is
        // obtained through readAll().
        if (!fill(deadline)) return std::nullopt;
    }
}

// Ends at end of file or at the deadline, and either way returns what has arrived, including bytes
// left over from readLine().
std::string Process::readAll(int timeoutMs) {
    int64_t deadline = deadlineFor(timeoutMs);
    while (fill(deadline)) {
    }
    return std::exchange(buffer_, {});
}

// True means that some bytes are buffered, not that a whole line is. End of file gives false.
bool Process::outputReady(int timeoutMs) {
    if (!buffer_.empty()) return true;
    return fill(deadlineFor(timeoutMs));
}

std::string Process::readStderr(int timeoutMs) {
    std::string all;
    if (err_ < 0) return all;
    int64_t deadline = deadlineFor(timeoutMs);
    pollfd pfd{err_, POLLIN, 0};
    char buf[4096];
    for (;;) {
        int r = ::poll(&pfd, 1, remaining(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::read(err_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

std::optional<int> Process::wait(int timeoutMs) {
    // A child can be reaped only once, so later calls answer from the stored status.
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int64_t deadline = deadlineFor(timeoutMs);
    for (;;) {
        int st = 0;
        // Without a limit the call blocks; with one it only looks, and the loop tries again every
        // 2 ms.
        pid_t r = ::waitpid(pid_, &st, deadline < 0 ? 0 : WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r == pid_) {
            // The shell's convention: exit code 3 gives 3, while an end by SIGKILL, signal 9,
            // gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (r < 0 || remaining(deadline) == 0) return std::nullopt;
        ::usleep(2000);
    }
}

void Process::kill(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

// Finds the directory of the running program. A name containing a slash is used as a path; a bare
// name is searched for in PATH, and the result is empty when it is not found there.
std::string selfDirectory(const char* argv0) {
    std::string path = argv0 ? argv0 : "";
    if (path.find('/') == std::string::npos) {
        const char* env = std::getenv("PATH");
        std::string dirs = env ? env : "";
        size_t start = 0;
        std::string found;
        // Includes start == size, so that the empty entry after a trailing colon is tried too; an
        // empty entry means the current directory.
        while (start <= dirs.size()) {
            size_t colon = dirs.find(':', start);
            std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            std::string candidate = (dir.empty() ? "." : dir) + "/" + path;
            if (::access(candidate.c_str(), X_OK) == 0) {
                found = candidate;
                break;
            }
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        if (found.empty()) return {};
        path = found;
    }
    char resolved[PATH_MAX];
    // Follows symbolic links, so the result is the directory of the real file; if that fails, the
    // path is used as found.
    if (::realpath(path.c_str(), resolved)) path = resolved;
    size_t slash = path.rfind('/');
    // /usr/bin/tool gives /usr/bin, and /tool gives / rather than an empty string.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace tools
