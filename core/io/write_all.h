// Writing a whole buffer to a file descriptor: the one loop that every
// program of the tree uses for its standard streams, files, pipes and
// sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace io {

// Writes every byte with write(2), retrying partial and interrupted writes.
// False on a failed write (errno tells why) or on a write that took nothing
// (errno is then EIO); what went before may have been written. Writing to a
// pipe or socket whose reader has gone raises SIGPIPE unless the process
// ignores it: use sendAll() on sockets.
bool writeAll(int fd, std::span<const uint8_t> bytes);
bool writeAll(int fd, std::string_view bytes);

// The same with send(2) on a socket, never raising SIGPIPE: a peer that has
// gone is a false return (EPIPE), not the end of the process.
bool sendAll(int fd, std::span<const uint8_t> bytes);
bool sendAll(int fd, std::string_view bytes);

// Makes sends on this socket unable to raise SIGPIPE where the platform does
// that per socket (SO_NOSIGPIPE); elsewhere sendAll() asks per send. Call it
// once on every socket that sendAll() writes to.
void suppressSigpipe(int fd);

}  // namespace io
