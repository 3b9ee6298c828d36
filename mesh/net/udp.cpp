/*
 * Moves IPv4 datagrams through one unconnected socket, singly or in groups. open() has to succeed
 * first, since it creates and binds the descriptor that sending and receiving share. Receiving
 * never waits: it reports that nothing is there, so a caller can poll the descriptor and then
 * drain it, while sending may block. On Linux the grouped calls pass up to 64 datagrams to the
 * kernel at once; elsewhere they loop over the single-datagram methods.
 */
#include "udp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "socket.h"

namespace meshnet {

namespace {

// 4 MiB (4,194,304 bytes), asked for in each direction.
constexpr int kBufferBytes = 4 << 20;

// Linux sets close-on-exec in the call that creates the socket, so a program started meanwhile by
// another thread cannot inherit it; elsewhere it takes a second call.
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
    // The results are ignored on purpose: the system may grant less, and the socket works with
    // smaller buffers too.
    int size = kBufferBytes;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    Ip any;
    any.family = 4;
    sockaddr_storage ss;
    socklen_t len = toSockaddr({any, port}, ss);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        // Saved before close(), which may change errno itself.
        openErrno_ = errno;
        ::close(fd_);
        fd_ = -1;
        return "listen udp " + addrPortText({any, port}) + ": " + errnoText(openErrno_);
    }
    // For port 0 the system chooses, so the real port is read back. `len` is reset because
    // getsockname() takes it as the room available.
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
        // A signal that interrupts the call is no failure of the datagram, so it is tried again.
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
        // A sender address that cannot be converted gives 0, not -1, so a loop draining the queue
        // goes on; `from` keeps its old value.
        if (!a) return 0;
        from = *a;
        return long(n);
    }
}

size_t UdpSocket::receiveMany(std::span<Slot> slots) {
#if defined(__linux__)
    constexpr size_t kMax = 64;
    size_t want = std::min(slots.size(), kMax);
    mmsghdr msgs[kMax];
    iovec iov[kMax];
    sockaddr_storage from[kMax];
    for (size_t i = 0; i < want; ++i) {
        iov[i] = {slots[i].bytes, kSlotSize};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do n = ::recvmmsg(fd_, msgs, unsigned(want), MSG_DONTWAIT, nullptr);
    while (n < 0 && errno == EINTR);
    size_t kept = 0;
    // Closes gaps as it goes: of three datagrams with the second truncated, the third is copied
    // into slot 1 and 2 is returned. `kept` never passes `i`, so no unread slot is overwritten.
    // After a failed call n is -1 and the loop does not run.
    for (int i = 0; i < n; ++i) {
        auto a = fromSockaddr(reinterpret_cast<sockaddr*>(&from[i]));
        if (!a || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) continue;
        if (size_t(i) != kept) std::memcpy(slots[kept].bytes, slots[i].bytes, msgs[i].msg_len);
        slots[kept].length = msgs[i].msg_len;
        slots[kept].from = *a;
        ++kept;
    }
    return kept;
#else
    size_t n = 0;
    while (n < slots.size()) {
        long got = receive(slots[n].bytes, kSlotSize, slots[n].from);
        if (got < 0) break;
        slots[n].length = size_t(got);
        ++n;
    }
    return n;
#endif
}

void UdpSocket::Batch::add(const AddrPort& to, std::span<const uint8_t> datagram) {
    // An offset, not a pointer, because bytes_ may move when it grows.
    items_.push_back({to, bytes_.size(), datagram.size()});
    bytes_.insert(bytes_.end(), datagram.begin(), datagram.end());
}

void UdpSocket::Batch::clear() {
    bytes_.clear();
    items_.clear();
}

void UdpSocket::send(Batch& batch) {
#if defined(__linux__)
    constexpr size_t kMax = 64;
    for (size_t first = 0; first < batch.items_.size();) {
        // 150 items go out in groups of 64, 64 and 22.
        size_t count = std::min(batch.items_.size() - first, kMax);
        mmsghdr msgs[kMax];
        iovec iov[kMax];
        sockaddr_storage to[kMax];
        size_t used = 0;
        for (size_t i = 0; i < count; ++i) {
            const Batch::Item& item = batch.items_[first + i];
            if (item.to.ip.family != 4) continue;
            iov[used] = {batch.bytes_.data() + item.offset, item.length};
            msgs[used] = {};
            msgs[used].msg_hdr.msg_name = &to[used];
            msgs[used].msg_hdr.msg_namelen = toSockaddr(item.to, to[used]);
            msgs[used].msg_hdr.msg_iov = &iov[used];
            msgs[used].msg_hdr.msg_iovlen = 1;
            ++used;
        }
        // The kernel may take only part of a group: if 4 of 10 go out, the next call starts at the
        // fifth. An error concerns the first one left, so stepping over it always makes progress.
        for (size_t sent = 0; sent < used;) {
            int n = ::sendmmsg(fd_, msgs + sent, unsigned(used - sent), 0);
            if (n < 0 && errno == EINTR) continue;
            // A datagram the system refuses is skipped, like a lost one.
            sent += n > 0 ? size_t(n) : 1;
        }
        first += count;
    }
#else
    for (const Batch::Item& item : batch.items_)
        sendTo(item.to, {batch.bytes_.data() + item.offset, item.length});
#endif
    batch.clear();
}

}  // namespace meshnet
