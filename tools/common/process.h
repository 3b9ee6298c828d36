// A child program with pipes on its standard streams. Used by korvane-cli
// and by the process-level tests and benchmarks that drive the real programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

class Process {
public:
    struct Options {
        bool pipeStdin = true;
        bool pipeStdout = true;
        bool pipeStderr = true;  // false: inherit ours
        bool newProcessGroup = false;  // leads a process group of its own
    };

    // Starts argv[0] (a path) with the given arguments. Throws
    // std::runtime_error when the program cannot be started.
    static Process spawn(const std::vector<std::string>& argv, Options options);
    static Process spawn(const std::vector<std::string>& argv) { return spawn(argv, Options{}); }

    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // kills and reaps a child that is still running

    pid_t pid() const { return pid_; }
    int stdinFd() const { return in_; }
    int stdoutFd() const { return out_; }
    int stderrFd() const { return err_; }

    // Writes everything; false when the child's input is closed.
    bool write(std::string_view bytes);
    void closeStdin();

    // One line from standard output without its line feed, or nullopt on
    // end of output or when timeoutMs passes first (negative: no limit).
    std::optional<std::string> readLine(int timeoutMs);
    // Whatever standard output brings until it ends or timeoutMs passes.
    std::string readAll(int timeoutMs);
    // True if output is available within timeoutMs (buffered bytes count).
    bool outputReady(int timeoutMs);
    // All of standard error until it ends (call after closing input).
    std::string readStderr(int timeoutMs);

    // Exit status (0-255), 128+signal for a signal, or nullopt on timeout.
    std::optional<int> wait(int timeoutMs);
    void kill(int signal);

private:
    void closeAll();
    bool fill(int64_t deadlineMs);  // reads more stdout into buffer_; false on EOF/timeout

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string buffer_;
    bool outEof_ = false;
    std::optional<int> status_;
};

// Directory that holds the running program, found from argv[0] (a path, or
// a name looked up in PATH). Empty when it cannot be determined.
std::string selfDirectory(const char* argv0);

// Ignore SIGPIPE so that a write to a dead child fails with EPIPE instead of
// ending this process.
void ignoreSigpipe();

}  // namespace tools
