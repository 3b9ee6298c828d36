/*
 * Writes a whole buffer by calling write or send until nothing is left; the public overloads only
 * pick the call and turn text into bytes.
 */
#include "io/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace io {
namespace {

// The platform difference: Linux asks per send (MSG_NOSIGNAL) and has no
// SO_NOSIGPIPE; macOS has no MSG_NOSIGNAL and sets SO_NOSIGPIPE per socket
// (suppressSigpipe below).
#if defined(MSG_NOSIGNAL)
constexpr int kNoSigpipeFlag = MSG_NOSIGNAL;
#else
// Zero adds no flag to send, so here the protection rests on suppressSigpipe having been called
// for the socket.
constexpr int kNoSigpipeFlag = 0;
#endif

bool writeLoop(int fd, const uint8_t* p, size_t left, bool socket) {
    while (left > 0) {
        ssize_t n = socket ? ::send(fd, p, left, kNoSigpipeFlag) : ::write(fd, p, left);
        // An interrupted call that returns -1 took no bytes, so p and left still fit and the same
        // call is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // Without this a call that takes nothing would be repeated forever; errno is set because a
        // zero return does not set it.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

const uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

}  // namespace

bool writeAll(int fd, std::span<const uint8_t> bytes) { return writeLoop(fd, bytes.data(), bytes.size(), false); }

bool writeAll(int fd, std::string_view bytes) { return writeLoop(fd, bytesOf(bytes), bytes.size(), false); }

bool sendAll(int fd, std::span<const uint8_t> bytes) { return writeLoop(fd, bytes.data(), bytes.size(), true); }

bool sendAll(int fd, std::string_view bytes) { return writeLoop(fd, bytesOf(bytes), bytes.size(), true); }

void suppressSigpipe([[maybe_unused]] int fd) {
#if defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

}  // namespace io
