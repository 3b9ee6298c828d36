/*
 * Dials, listens for, accepts and configures TCP sockets, and moves their bytes through
 * SocketStream. Addresses reach the kernel through toSockaddr and come back through fromSockaddr.
 * dialTcp and connectTcp share connectWithin for the time limit and apply configureStreamSocket
 * once connected, as acceptStream does to each socket it accepts. A function that opens a
 * descriptor closes it on its own failure paths; on success it passes to the caller, or to the
 * SocketStream from dialTcp, whose destructor closes it.
 */
#include "socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "io/write_all.h"

namespace meshnet {

// ---- the platform differences ---------------------------------------------

namespace {

// Reads the flags first so that the others survive.
void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

int newSocket(int family) {
#if defined(SOCK_CLOEXEC)
    // Setting the flag in the call itself leaves no moment in which another thread's fork and exec
    // could inherit the descriptor.
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd >= 0) setCloseOnExec(fd);
    return fd;
#endif
}

int acceptCloexec(int fd) {
#if defined(__linux__)
    // The accepted socket does not take over the listener's close-on-exec flag, so it is asked for
    // here.
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
#else
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) setCloseOnExec(c);
    return c;
#endif
}

// The idle time before the first keepalive probe.
void setKeepaliveIdle(int fd, int seconds) {
#if defined(__APPLE__)
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &seconds, sizeof seconds);
#elif defined(TCP_KEEPIDLE)
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
#else
    (void)fd, (void)seconds;
#endif
}

rlim_t descriptorCeiling(rlim_t hard) {
#if defined(__APPLE__)
    return std::min<rlim_t>(hard, OPEN_MAX);  // setrlimit refuses more there
#else
    return hard;
#endif
}

// ---- helpers ----------------------------------------------------------------

std::string sockaddrText(const sockaddr* sa) {
    auto a = fromSockaddr(sa);
    return a ? addrPortText(*a) : "";
}

// Non-blocking connect bounded by the timeout; the socket is blocking again
// on success. Returns 0 or an errno value.
int connectWithin(int fd, const sockaddr* sa, socklen_t len, std::chrono::milliseconds timeout) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, sa, len);
    int err = rc == 0 ? 0 : errno;
    // An interrupted connect carries on in the background, so it is waited for like one in
    // progress instead of being called again.
    if (err == EINPROGRESS || err == EINTR) {
        // A fixed deadline keeps interrupted polls from extending the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Rounds down to whole milliseconds, so less than 1 ms left counts as timed out.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                err = ETIMEDOUT;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, int(std::min<long long>(left.count(), INT_MAX)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = errno;
                break;
            }
            // The next round finds the deadline passed, or keeps waiting if INT_MAX had cut the
            // wait short.
            if (n == 0) continue;
            socklen_t elen = sizeof err;
            // A socket also turns writable when the connect fails; SO_ERROR holds the outcome and
            // puts 0 in err for success.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) err = errno;
            break;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return err;
}

}  // namespace

// Lowers the first letter so the text reads well after a prefix: "Connection refused" becomes
// "connection refused". Two capitals at the start are taken as an acronym and kept.
std::string errnoText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = char(s[0] - 'A' + 'a');
    return s;
}

void configureStreamSocket(int fd) {
    int one = 1;
    // Sends small writes at once instead of holding them back to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    io::suppressSigpipe(fd);
    setCloseOnExec(fd);
}

namespace {

// Splits the time into seconds and microseconds: 1500 ms is 1 s and 500000 us. Zero means no
// timeout to the kernel, so passing 0 makes calls block without limit.
void setTimeout(int fd, int option, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = time_t(t.count() / 1000);
    tv.tv_usec = suseconds_t(t.count() % 1000 * 1000);
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

void setReadTimeout(int fd, std::chrono::milliseconds t) { setTimeout(fd, SO_RCVTIMEO, t); }
void setWriteTimeout(int fd, std::chrono::milliseconds t) { setTimeout(fd, SO_SNDTIMEO, t); }

void enableKeepalive(int fd, std::chrono::seconds idle) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setKeepaliveIdle(fd, int(idle.count()));
#if defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    // Where both options exist, a silent peer is dropped after the idle time plus about 6 probes
    // 10 seconds apart: with an idle time of 30 seconds, roughly 90 in all.
    int interval = 10, count = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

// ---- SocketStream -----------------------------------------------------------

SocketStream::SocketStream(int fd) : fd_(fd) {}

SocketStream::~SocketStream() {
    // The descriptor is released here and not in close(), so the object must outlive any thread
    // still using it.
    if (fd_ >= 0) ::close(fd_);
}

// Returns 0 once the peer has ended its side and -1 on an error, which includes a timeout set by
// setReadTimeout.
long SocketStream::read(uint8_t* buf, size_t len) {
    for (;;) {
        ssize_t n = ::recv(fd_, buf, len, 0);
        if (n >= 0) return long(n);
        if (errno != EINTR) return -1;
    }
}

bool SocketStream::writeAll(const uint8_t* data, size_t len) { return io::sendAll(fd_, std::span(data, len)); }

// Ends only the sending side: the peer sees the end of the stream, while read() still works.
void SocketStream::closeWrite() { ::shutdown(fd_, SHUT_WR); }

// shutdown() rather than close(): a reader blocked in another thread wakes
// up, and the descriptor number cannot be reused under it.
void SocketStream::close() { ::shutdown(fd_, SHUT_RDWR); }

std::string SocketStream::remoteAddress() const { return socketAddress(fd_, true); }
std::string SocketStream::localAddress() const { return socketAddress(fd_, false); }

// ---- dialling, listening ----------------------------------------------------

int connectTcp(const AddrPort& to, const Ip* from, std::chrono::milliseconds timeout, std::string& error) {
    sockaddr_storage ss;
    // Also fills in ss_family, which picks the socket's family on the next line.
    socklen_t len = toSockaddr(to, ss);
    int fd = newSocket(ss.ss_family);
    if (fd < 0) {
        error = "socket: " + errnoText(errno);
        return -1;
    }
    if (from) {
        sockaddr_storage local;
        // Port 0 lets the kernel choose the local port. `from` must be of the same family as `to`,
        // or bind fails.
        socklen_t llen = toSockaddr(AddrPort{*from, 0}, local);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), llen) != 0) {
            error = "bind " + ipText(*from) + ": " + errnoText(errno);
            ::close(fd);
            return -1;
        }
    }
    int err = connectWithin(fd, reinterpret_cast<sockaddr*>(&ss), len, timeout);
    if (err != 0) {
        error = (err == ETIMEDOUT ? std::string("i/o timeout") : "connect: " + errnoText(err));
        ::close(fd);
        return -1;
    }
    configureStreamSocket(fd);
    return fd;
}

std::unique_ptr<SocketStream> dialTcp(const std::string& hostport, std::chrono::milliseconds timeout,
                                      std::string& error) {
    // Records the reason and returns null, so each failure leaves in one statement with the same
    // prefix.
    auto fail = [&](const std::string& why) {
        error = "dial tcp " + hostport + ": " + why;
        return nullptr;
    };
    HostPort hp;
    if (auto e = splitHostPort(hostport, hp)) return fail(*e);
    // Set before the lookup, so the time spent there comes off what the connects may use.
    // getaddrinfo itself is not interrupted.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // ":80" has an empty host and dials localhost.
    std::string host = hp.host.empty() ? "localhost" : hp.host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int rc = getaddrinfo(host.c_str(), hp.port.c_str(), &hints, &list); rc != 0)
        return fail("lookup " + host + ": " + gai_strerror(rc));
    std::string last = "no address";
    int fd = -1;
    // Tries the addresses in the resolver's order until one connects. Each gets only the time
    // left: with 5 seconds in all and 1 spent on a refused address, the next has 4. `last` keeps
    // just the latest failure for the error text.
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            last = "i/o timeout";
            break;
        }
        int s = newSocket(ai->ai_family);
        if (s < 0) {
            last = "socket: " + errnoText(errno);
            continue;
        }
        int err = connectWithin(s, ai->ai_addr, ai->ai_addrlen, left);
        if (err == 0) {
            fd = s;
        } else {
            last = err == ETIMEDOUT ? "i/o timeout" : "connect: " + errnoText(err);
            ::close(s);
        }
    }
    // Freed only after the loop, since ai_addr points into the list.
    freeaddrinfo(list);
    if (fd < 0) return fail(last);
    configureStreamSocket(fd);
    return std::make_unique<SocketStream>(fd);
}

// Returns a listening descriptor that the caller must close, or -1 with `error` set. With port 0
// the kernel picks a port, which socketAddress(fd, false) then reports.
int listenTcp(const AddrPort& at, std::string& error) {
    sockaddr_storage ss;
    socklen_t len = toSockaddr(at, ss);
    int fd = newSocket(ss.ss_family);
    if (fd < 0) {
        error = "socket: " + errnoText(errno);
        return -1;
    }
    int one = 1;
    // Lets a restarted program bind its port again while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        error = "bind: " + errnoText(errno);
        ::close(fd);
        return -1;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        error = "listen: " + errnoText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int acceptStream(int listenFd) {
    for (;;) {
        int fd = acceptCloexec(listenFd);
        if (fd >= 0) {
            configureStreamSocket(fd);
            return fd;
        }
        // ECONNABORTED means that one client left before it was accepted; the listener still
        // works, so the loop goes on. For other errors, errno tells the caller why.
        if (errno != EINTR && errno != ECONNABORTED) return -1;
    }
}

// Asks the kernel for the peer's or the local address. The text is empty when the call fails, as
// for a peer that is not connected, or when the family is neither IPv4 nor IPv6.
std::string socketAddress(int fd, bool peer) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (rc != 0) return "";
    return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

void raiseOpenFileLimit() {
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    // A process may raise its soft limit up to the hard one without privileges. The check below
    // avoids lowering it, and if setrlimit fails the old limit stays.
    rlim_t want = descriptorCeiling(lim.rlim_max);
    if (lim.rlim_cur >= want) return;
    lim.rlim_cur = want;
    setrlimit(RLIMIT_NOFILE, &lim);
}

bool randomBytes(uint8_t* out, size_t len) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, out + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    // A short read gives false with `out` partly filled, so the bytes may be used only after true.
    return got == len;
}

// Zeroes the whole structure first, so the IPv6 scope and flow fields are 0. Any family but 4
// takes the IPv6 branch: an Ip that was never set becomes "::", so callers should pass a valid
// one.
socklen_t toSockaddr(const AddrPort& a, sockaddr_storage& ss) {
    std::memset(&ss, 0, sizeof ss);
    if (a.ip.family == 4) {
        auto* s = reinterpret_cast<sockaddr_in*>(&ss);
        s->sin_family = AF_INET;
        // The port is a host-order number and needs htons; the address bytes are already in
        // network order and are copied as they are.
        s->sin_port = htons(a.port);
        std::memcpy(&s->sin_addr, a.ip.bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(a.port);
    std::memcpy(&s->sin6_addr, a.ip.bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

// The inverse of toSockaddr for IPv4 and IPv6. A mapped IPv4 address stays family 6 until unmap is
// applied, and the IPv6 scope is not kept.
std::optional<AddrPort> fromSockaddr(const sockaddr* sa) {
    AddrPort a;
    if (sa->sa_family == AF_INET) {
        auto* s = reinterpret_cast<const sockaddr_in*>(sa);
        a.ip.family = 4;
        std::memcpy(a.ip.bytes.data(), &s->sin_addr, 4);
        a.port = ntohs(s->sin_port);
    } else if (sa->sa_family == AF_INET6) {
        auto* s = reinterpret_cast<const sockaddr_in6*>(sa);
        a.ip.family = 6;
        std::memcpy(a.ip.bytes.data(), &s->sin6_addr, 16);
        a.port = ntohs(s->sin6_port);
    } else {
        return std::nullopt;
    }
    return a;
}

}  // namespace meshnet
