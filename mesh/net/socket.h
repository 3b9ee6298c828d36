// Operating-system TCP sockets for the sidecar and the stand-in node, with
// the platform differences (SIGPIPE, close-on-exec, descriptor limits) kept
// in this file's small functions.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "addr.h"
#include "stream.h"

namespace meshnet {

// Text of an errno value, lower case as in "connection refused".
std::string errnoText(int err);

// No SIGPIPE on writes, TCP_NODELAY, close-on-exec.
void configureStreamSocket(int fd);

// A blocking read or write on the socket gives up (EAGAIN) after `t`; 0:
// never.
void setReadTimeout(int fd, std::chrono::milliseconds t);
void setWriteTimeout(int fd, std::chrono::milliseconds t);
// TCP keepalive probes after `idle` without traffic, so that a peer that
// vanished without closing is noticed within about a minute more.
void enableKeepalive(int fd, std::chrono::seconds idle);

// A connected socket as a Stream. Owns the descriptor.
class SocketStream : public Stream {
public:
    explicit SocketStream(int fd);
    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    long read(uint8_t* buf, size_t len) override;
    bool writeAll(const uint8_t* data, size_t len) override;
    void closeWrite() override;
    void close() override;
    std::string remoteAddress() const override;
    std::string localAddress() const override;

    int fd() const { return fd_; }

private:
    int fd_;
};

// Dials host:port (a name is resolved, each address tried in turn) within
// the timeout. On failure `error` holds "dial tcp HOST:PORT: ...".
std::unique_ptr<SocketStream> dialTcp(const std::string& hostport, std::chrono::milliseconds timeout,
                                      std::string& error);
// Connects to a numeric address, optionally from a given local IP.
int connectTcp(const AddrPort& to, const Ip* from, std::chrono::milliseconds timeout, std::string& error);

// A listening socket on ip:port (SO_REUSEADDR); -1 with `error` set.
int listenTcp(const AddrPort& at, std::string& error);
// accept() with close-on-exec, retrying interrupted and aborted accepts;
// -1 with errno set otherwise (EAGAIN on a non-blocking listener: poll again).
int acceptStream(int listenFd);

// "ip:port" of either end of a socket; empty when unknown.
std::string socketAddress(int fd, bool peer);

// Raises the soft limit of open descriptors to the hard limit (the
// platform's ceiling on macOS), since every forwarded connection holds two.
void raiseOpenFileLimit();

// Socket addresses of numeric addresses, both ways.
socklen_t toSockaddr(const AddrPort& a, sockaddr_storage& ss);
std::optional<AddrPort> fromSockaddr(const sockaddr* sa);

// Reads 32 random bytes from the system; false when it cannot.
bool randomBytes(uint8_t* out, size_t len);

}  // namespace meshnet
