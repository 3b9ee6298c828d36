// The few socket operations the multiplex sessions need; writing goes
// through io::sendAll (io/write_all.h), which keeps SIGPIPE away.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace mux {

// A non-blocking TCP listener on 127.0.0.1 with a system-chosen port; -1
// on failure.
int openLoopbackListener(uint16_t& port);

// The next waiting connection of the listener as a blocking socket; -1 when
// none is waiting.
int acceptConnection(int listener);

// No SIGPIPE on writes where the platform has a socket option for it,
// TCP_NODELAY, and 1 MiB send and receive buffers.
void configureStreamSocket(int fd);

// Waits until fd is readable (or hung up) for at most timeoutMs; retries
// interrupted waits. True when readable.
bool waitReadable(int fd, int timeoutMs);

// Waits until one of fds is readable (or hung up) for at most timeoutMs;
// retries interrupted waits. True when one is; their revents tell which.
bool waitAnyReadable(std::span<pollfd> fds, int timeoutMs);

// recv() retried on EINTR; returns what recv returns.
long receiveSome(int fd, uint8_t* buf, size_t len);
// One receive into first, then on into second; retried on EINTR. With
// noWait it returns kNothingWaiting at once when no bytes are waiting.
inline constexpr long kNothingWaiting = -2;
long receiveSome(int fd, std::span<uint8_t> first, std::span<uint8_t> second, bool noWait = false);

void shutdownBoth(int fd);
void shutdownSend(int fd);
void closeSocket(int fd);

// Milliseconds of a monotonic clock.
int64_t monotonicMs();

}  // namespace mux
