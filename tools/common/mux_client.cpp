/*
 * Keeps one loopback TCP connection and cuts its byte stream into frames. fill() appends received
 * bytes to buf_, and read() takes whole frames from begin_, the first byte not yet used.
 * closedByPeer() fills the same buffer, so frames that arrive while it waits are still there for a
 * later read(). close() drops the buffered bytes and the end-of-stream mark, and connect() starts
 * with it.
 */
#include "mux_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "io/write_all.h"

namespace tools {
namespace {

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

MuxClient::~MuxClient() { close(); }

MuxClient::MuxClient(MuxClient&& o) noexcept { *this = std::move(o); }

MuxClient& MuxClient::operator=(MuxClient&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        wakeFd_ = o.wakeFd_;
        buf_ = std::move(o.buf_);
        begin_ = o.begin_;
        eof_ = o.eof_;
        // The source gives up the descriptor, or its destructor would close the connection just
        // taken over.
        o.fd_ = -1;
    }
    return *this;
}

bool MuxClient::connect(uint16_t port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    io::suppressSigpipe(fd_);
    // Without this, small frames could be held back to be gathered into larger packets.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    return true;
}

bool MuxClient::sendRaw(std::span<const uint8_t> bytes) { return io::sendAll(fd_, bytes); }

// Header and payload go out in separate calls, so threads sharing a connection must keep their
// sends apart. The payload size must fit in 32 bits.
bool MuxClient::send(uint8_t type, uint32_t id, std::span<const uint8_t> payload) {
    auto header = mux::encodeHeader(type, id, uint32_t(payload.size()));
    return sendRaw(header) && sendRaw(payload);
}

bool MuxClient::send(uint8_t type, uint32_t id, std::string_view payload) {
    return send(type, id, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

bool MuxClient::fill(int timeoutMs) {
    if (fd_ < 0 || eof_) return false;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, wakeFd_ >= 0 ? 2 : 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        // The wake descriptor wins even when data is waiting; that data stays in the socket.
        // Neither a wake nor a timeout sets eof_, so reading can go on later.
        if (r <= 0 || p[1].revents) return false;
        break;
    }
    // With all bytes used up, the buffer starts again from the front instead of growing.
    if (begin_ > 0 && begin_ == buf_.size()) {
        buf_.clear();
        begin_ = 0;
    }
    size_t old = buf_.size();
    // Makes room for a full receive, then shrinks to what came: 1000 bytes received leave old +
    // 1000.
    buf_.resize(old + 262144);
    ssize_t n;
    do n = ::recv(fd_, buf_.data() + old, 262144, 0);
    while (n < 0 && errno == EINTR);
    buf_.resize(old + (n > 0 ? size_t(n) : 0));
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    return true;
}

std::optional<MuxFrame> MuxClient::read(int timeoutMs) {
    // One deadline covers the whole frame, however many fills it takes.
    int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        size_t have = buf_.size() - begin_;
        if (have >= mux::kFrameHeader) {
            const uint8_t* h = buf_.data() + begin_;
            mux::FrameHeader header = mux::readHeader(h);
            const size_t size = mux::kFrameHeader + size_t(header.length);
            if (have >= size) {
                MuxFrame f;
                f.type = header.type;
                f.id = header.id;
                f.payload.assign(h + mux::kFrameHeader, h + size);
                begin_ += size;
                // Used bytes are dropped only beyond 1 MiB, so that the rest is not moved for each
                // frame. The payload must be copied before this, as h points into buf_.
                if (begin_ > (1u << 20)) {
                    buf_.erase(buf_.begin(), buf_.begin() + long(begin_));
                    begin_ = 0;
                }
                return f;
            }
        }
        int wait = deadline < 0 ? -1 : int(std::max<int64_t>(0, deadline - nowMs()));
        if (!fill(wait)) return std::nullopt;
    }
}

bool MuxClient::closedByPeer(int timeoutMs) {
    int64_t deadline = nowMs() + timeoutMs;
    while (!eof_) {
        int wait = int(std::max<int64_t>(0, deadline - nowMs()));
        // A failed fill() means either end of stream, which ends the loop with true, or a timeout
        // or wake, which gives false.
        if (!fill(wait) && !eof_) return false;
    }
    return true;
}

void MuxClient::shutdownSend() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void MuxClient::shutdownBoth() {
    // The descriptor stays open, so its number cannot be reused while another thread is still
    // blocked on it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void MuxClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
    begin_ = 0;
    eof_ = false;
}

}  // namespace tools
