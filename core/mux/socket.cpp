/*
 * Wraps the POSIX socket calls so that a listener accepts without waiting while its connections
 * block. openLoopbackListener comes first and reports the port; acceptConnection then takes
 * waiting connections one per call. Reads can be preceded by a poll wait or told not to block. No
 * state is kept here: descriptors belong to the caller, who ends them with closeSocket.
 */
#include "mux/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "io/write_all.h"

namespace mux {
namespace {

constexpr int kSocketBuffer = 1048576;

}  // namespace

int openLoopbackListener(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below overwrites addr with the real
    // one. The caller's port is written on success only.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // Non-blocking, so that everything waiting can be accepted at once.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

int acceptConnection(int listener) {
    int fd;
    do fd = ::accept(listener, nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // Some systems hand the listener's O_NONBLOCK on to the connection; its
    // reads and writes are meant to wait.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void configureStreamSocket(int fd) {
    io::suppressSigpipe(fd);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int size = kSocketBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return waitAnyReadable(std::span(&p, 1), timeoutMs);
}

bool waitAnyReadable(std::span<pollfd> fds, int timeoutMs) {
    // Cleared up front so that a failed poll leaves no stale revents for the caller to act on.
    for (pollfd& p : fds) p.revents = 0;
    for (;;) {
        // A negative timeout would make poll wait forever, so a deadline already passed (say -5 ms
        // left) becomes a single immediate check.
        int r = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs < 0 ? 0 : timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

long receiveSome(int fd, uint8_t* buf, size_t len) {
    for (;;) {
        ssize_t n = ::recv(fd, buf, len, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

long receiveSome(int fd, std::span<uint8_t> first, std::span<uint8_t> second, bool noWait) {
    iovec parts[2] = {{first.data(), first.size()}, {second.data(), second.size()}};
    msghdr message{};
    message.msg_iov = parts;
    // An empty second buffer is left out of the scatter list.
    message.msg_iovlen = second.empty() ? 1 : 2;
    for (;;) {
        ssize_t n = ::recvmsg(fd, &message, noWait ? MSG_DONTWAIT : 0);
        if (n < 0 && errno == EINTR) continue;
        // Kept apart from 0 (the peer ended its stream) and -1 (a real error), so the caller can
        // simply try later.
        if (n < 0 && noWait && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNothingWaiting;
        return n;
    }
}

void shutdownBoth(int fd) {
    // Shutdown ends traffic but keeps the descriptor number reserved until closeSocket; -1 is
    // ignored in all three helpers.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void shutdownSend(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

void closeSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

int64_t monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace mux
