/*
 * Collects a byte stream so that a regular file changes only once the whole stream has been
 * written. open() picks standard output, writing in place or a temporary; write() appends and
 * remembers the first failure; commit() flushes, closes and renames. The destructor falls back on
 * discard(), so a caller that leaves early has nothing to clean up.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {
namespace {

bool complain(const std::string& what, int error) {
    std::fprintf(stderr, "korvane-cli: %s: %s\n", what.c_str(), std::strerror(error));
    return false;
}

// Permissions of a new file as open() would give them: 0666 less the umask.
mode_t newFileMode() {
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives
    // 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& target) {
    target_ = target;
    if (target == "-") {
        file_ = stdout;
        return true;
    }
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return complain(target, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        file_ = std::fopen(target.c_str(), "wb");
        return file_ ? true : complain(target, errno);
    }
    std::string pattern = target + ".part-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return complain(target, errno);
    // Recorded before a later step can fail, so that discard() can unlink it.
    temporary_ = pattern;
    ::fchmod(fd, exists ? (st.st_mode & 07777) : newFileMode());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        // Saved first, because close() and the unlink in discard() may change errno.
        int e = errno;
        ::close(fd);
        discard();
        return complain(target, e);
    }
    return true;
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
    if (error_ || !file_) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) error_ = errno ? errno : EIO;
    return !error_;
}

bool OutputFile::commit() {
    if (!file_) return false;
    int error = error_;
    if (std::fflush(file_) != 0 && !error) error = errno ? errno : EIO;
    if (file_ != stdout && std::fclose(file_) != 0 && !error) error = errno;
    file_ = nullptr;
    // The rename waits for a successful close, since buffered bytes may fail only then.
    if (!error && !temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    if (error) {
        discard();
        return complain("writing " + target_, error);
    }
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (file_ && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace cli
