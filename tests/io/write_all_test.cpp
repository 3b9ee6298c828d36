#include "io/write_all.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct Pair {
    int fds[2] = {-1, -1};
    ~Pair() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void closeEnd(int i) {
        ::close(fds[i]);
        fds[i] = -1;
    }
};

std::string readAll(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, size_t(n));
    }
}

// Several times what a pipe or socket buffer holds, so the writer has to
// come back for the rest many times over.
std::string largeText() {
    std::string text(2 << 20, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char(i * 131 + i / 7);
    return text;
}

void noteSignal(int) {}

enum class Target { Pipe, Socket };

class WriteAll : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        if (GetParam() == Target::Pipe)
            ASSERT_EQ(::pipe(ends.fds), 0);
        else
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.fds), 0);
        io::suppressSigpipe(ends.fds[1]);
    }
    bool write(std::string_view text) {
        return GetParam() == Target::Pipe ? io::writeAll(ends.fds[1], text) : io::sendAll(ends.fds[1], text);
    }
    Pair ends;
};

// A slow reader takes the bytes in pieces, and a signal without SA_RESTART
// interrupts the writer while it waits: everything still arrives once, in
// order.
TEST_P(WriteAll, DeliversEverythingThroughPartialAndInterruptedWrites) {
    struct sigaction sa {}, old{};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

    const std::string text = largeText();
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread writer([&] {
        ok = write(text);
        done = true;
        ends.closeEnd(1);  // the reader sees the end rather than waiting on a failed writer
    });
    const pthread_t writerHandle = writer.native_handle();
    std::string got;
    char buf[4096];
    int reads = 0;
    for (;;) {
        // Every so often poke the writer while its buffer is full.
        if (!done && ++reads % 64 == 0) ::pthread_kill(writerHandle, SIGUSR1);
        ssize_t n = ::read(ends.fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(got == text) << "the bytes arrived changed or out of order";
}

TEST_P(WriteAll, EmptyBufferWritesNothing) {
    EXPECT_TRUE(write(""));
    ends.closeEnd(1);
    EXPECT_EQ(readAll(ends.fds[0]), "");
}

// A reader that has gone makes the write fail with EPIPE; SIGPIPE is
// ignored here for the pipe, which is what every caller of writeAll on a
// pipe arranges, while the socket needs nothing of the kind.
TEST_P(WriteAll, GoneReaderIsAFailureNotASignal) {
    struct sigaction ignore {}, old{};
    ignore.sa_handler = GetParam() == Target::Pipe ? SIG_IGN : SIG_DFL;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    ends.closeEnd(0);
    errno = 0;
    EXPECT_FALSE(write("bytes nobody reads"));
    EXPECT_EQ(errno, EPIPE);
    ::sigaction(SIGPIPE, &old, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Targets, WriteAll, ::testing::Values(Target::Pipe, Target::Socket),
                         [](const auto& info) { return info.param == Target::Pipe ? "Pipe" : "Socket"; });

TEST(WriteAllErrors, ClosedDescriptorFails) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    errno = 0;
    EXPECT_FALSE(io::writeAll(fds[1], "x"));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(io::sendAll(fds[1], "x"));
}

}  // namespace
