// korvane-si: reads a transport stream on standard input for a bounded time
// and prints its service information as one JSON document.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <cstdio>
#include <vector>

#include "document.h"
#include "io/write_all.h"
#include "options.h"
#include "scanner.h"

namespace {

constexpr size_t kReadSize = 192512;  // 1024 packets
constexpr size_t kWriteSize = 1 << 20;

// One read of standard input; 0 at its end or on an error.
size_t readInput(uint8_t* buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, size);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) return 0;
    }
}

// Output errors are not checked: a closed output ends the program through
// SIGPIPE's default action, and there is nobody left to tell otherwise.
void writeAll(int fd, std::string_view text) { (void)io::writeAll(fd, text); }

}  // namespace

int main(int argc, char** argv) {
    std::optional<si::Options> options = si::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        writeAll(STDERR_FILENO, si::kUsage);
        return 1;
    }
    si::Scanner scanner(options->eit);
    const long long limitSeconds = si::timeLimitSeconds(*options);
    const auto start = std::chrono::steady_clock::now();

    std::vector<uint8_t> buffer(kReadSize);
    for (;;) {
        size_t n = readInput(buffer.data(), buffer.size());
        if (n == 0) break;
        scanner.feed(buffer.data(), n);
        if (!options->eit) {
            bool done = scanner.isComplete(options->nit);
            if (done && options->ait) done = scanner.isAitComplete();
            if (done) break;
        }
        // Elapsed time goes down to whole seconds, never the limit up to the
        // clock's ticks: a limit of billions of seconds would overflow there.
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >= limitSeconds) break;
    }

    si::DocumentOptions doc;
    doc.nitRequested = options->nit;
    doc.events = options->eit;
    // Written in pieces of about a megabyte: the document of a long schedule
    // runs to hundreds of megabytes and is not held whole. A smaller one still
    // goes out in one write.
    std::string out;
    out.reserve(kWriteSize);
    si::writeDocument(scanner, doc, [&](std::string_view piece) {
        out += piece;
        if (out.size() >= kWriteSize) {
            writeAll(STDOUT_FILENO, out);
            out.clear();
        }
    });
    out += '\n';
    writeAll(STDOUT_FILENO, out);
    return scanner.state().patSeen ? 0 : 4;
}
