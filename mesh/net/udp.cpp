#include "udp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket.h"

namespace meshnet {

namespace {

constexpr int kBufferBytes = 4 << 20;

int udpSocket() {
#if defined(__linux__)
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#else
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#endif
}

}  // namespace

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::string UdpSocket::open(uint16_t port) {
    if (fd_ >= 0) ::close(fd_);
    openErrno_ = 0;
    fd_ = udpSocket();
    if (fd_ < 0) {
        openErrno_ = errno;
        return "udp socket: " + errnoText(openErrno_);
    }
    int size = kBufferBytes;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    Ip any;
    any.family = 4;
    sockaddr_storage ss;
    socklen_t len = toSockaddr({any, port}, ss);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        openErrno_ = errno;
        ::close(fd_);
        fd_ = -1;
        return "listen udp " + addrPortText({any, port}) + ": " + errnoText(openErrno_);
    }
    len = sizeof ss;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    auto at = fromSockaddr(reinterpret_cast<sockaddr*>(&ss));
    port_ = at ? at->port : port;
    return "";
}

bool UdpSocket::sendTo(const AddrPort& to, std::span<const uint8_t> datagram) {
    if (to.ip.family != 4) return false;
    sockaddr_storage ss;
    socklen_t len = toSockaddr(to, ss);
    for (;;) {
        ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}

long UdpSocket::receive(uint8_t* buf, size_t len, AddrPort& from) {
    sockaddr_storage ss;
    for (;;) {
        socklen_t slen = sizeof ss;
        ssize_t n = ::recvfrom(fd_, buf, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &slen);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        auto a = fromSockaddr(reinterpret_cast<sockaddr*>(&ss));
        if (!a) return 0;
        from = *a;
        return long(n);
    }
}

}  // namespace meshnet
