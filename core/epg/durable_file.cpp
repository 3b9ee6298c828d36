#include "epg/durable_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "io/write_all.h"

namespace epg {
namespace {

// Closes on scope exit; close() errors are reported by closeChecked.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool closeChecked() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename itself durable. Some file systems refuse to open or sync
// a directory; the new content is complete either way, so this is best
// effort: at worst a power cut brings back the old guide.
void flushDirectory(const std::string& path) {
    int fd = openRetrying(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    Fd dir(fd);
    (void)flushToStableStorage(dir.get());
}

// Uninitialised memory for `size` bytes that the caller is about to fill,
// or null when there is none to have; freed with std::free. Memory touched
// for the first time costs a page fault per page, thousands for a guide in
// pages of 4 KiB; where the system offers huge pages, a large block asks for
// them and takes a few dozen.
char* allocateToFill(size_t size) {
    void* p = nullptr;
#ifdef MADV_HUGEPAGE
    constexpr size_t kHugePage = size_t{2} << 20;
    if (size >= kHugePage && size <= SIZE_MAX - kHugePage) {
        size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, whole);
        // Only a hint: without it the pages are ordinary ones.
        if (p) (void)::madvise(p, whole, MADV_HUGEPAGE);
    }
#endif
    if (!p) p = std::malloc(size);
    return static_cast<char*>(p);
}

}  // namespace

void FreeBytes::operator()(char* p) const { std::free(p); }

bool flushToStableStorage(int fd) {
#ifdef __APPLE__
    // fsync on macOS only hands the data to the drive, whose cache may still
    // lose it; F_FULLFSYNC asks the drive to write it through. File systems
    // that do not support it get a plain fsync; any other failure is one.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
    if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) return false;
#endif
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

FileRead readWholeFile(const std::string& path, uint64_t maxBytes) {
    // Only a regular file holds a guide: a FIFO would block the request loop,
    // /dev/zero never ends and /dev/stdin holds the requests that follow.
    // Asked before opening, so that no device sees an open, and again of
    // what was opened, in case the name changed hands; O_NONBLOCK keeps a
    // FIFO swapped in meanwhile from blocking the open.
    FileRead result;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
    int fd = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return result;
    Fd file(fd);
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return result;
    // The guide is what the file held when it was opened: a file that keeps
    // growing meanwhile adds nothing, and one that shrinks gives what is left.
    result.fileSize = static_cast<uint64_t>(st.st_size);
    if (result.fileSize > maxBytes) {
        result.status = FileRead::Status::TooLarge;
        return result;
    }
    if (result.fileSize > SIZE_MAX) return result;
    const size_t size = static_cast<size_t>(result.fileSize);
    FileBytes& bytes = result.bytes;
    if (size > 0) {
        // A file too large for memory is one that cannot be read, not a
        // fault of the caller's request.
        bytes.data.reset(allocateToFill(size));
        if (!bytes.data) return result;
    }
    while (bytes.size < size) {
        ssize_t n = ::read(file.get(), bytes.data.get() + bytes.size, size - bytes.size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return result;
        }
        if (n == 0) break;
        bytes.size += static_cast<size_t>(n);
    }
    result.status = FileRead::Status::Read;
    return result;
}

bool replaceFileDurably(const std::string& path, const std::vector<std::string_view>& parts) {
    const std::string tmp = path + ".tmp";
    // The temporary file is always a new one: whatever a stale name holds
    // (a link planted to have some other file overwritten, a file left by a
    // crash) is removed, and a name that reappears in between is refused
    // rather than followed.
    ::unlink(tmp.c_str());
    int fd = openRetrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    Fd file(fd);
    bool written = true;
    for (std::string_view part : parts) written = written && io::writeAll(file.get(), part);
    written = written && flushToStableStorage(file.get());
    written = file.closeChecked() && written;
    if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    flushDirectory(path);
    return true;
}

}  // namespace epg
