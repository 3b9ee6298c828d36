/*
 * Guards the state directory with one lock file. ServeLock::take opens it and keeps an exclusive
 * flock for as long as the object lives, while serverRunning opens the same file anew and probes
 * it with a shared request that does not wait. prepareStateDir has to succeed first, because
 * opening the lock file does not create its directory.
 */
#include "state_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "socket.h"

namespace meshctl {

namespace {

int openLockFile(const std::string& dir) {
    return ::open((dir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::string prepareStateDir(const std::string& dir) {
    if (std::string e = meshnet::makeDirectories(dir); !e.empty()) return "state directory: " + e;
    return "";
}

// flock: released by the system whenever the process ends, killed or not.
std::unique_ptr<ServeLock> ServeLock::take(const std::string& dir, std::string& error) {
    int fd = openLockFile(dir);
    if (fd < 0) {
        error = "open " + dir + "/" + kLockFile + ": " + meshnet::errnoText(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        error = err == EWOULDBLOCK ? "another korvane-meshctl serves the state directory " + dir
                                   : "lock " + dir + "/" + kLockFile + ": " + meshnet::errnoText(err);
        return nullptr;
    }
    return std::unique_ptr<ServeLock>(new ServeLock(fd));
}

ServeLock::~ServeLock() { ::close(fd_); }

bool serverRunning(const std::string& dir) {
    int fd = openLockFile(dir);
    if (fd < 0) return false;
    // flock belongs to the open file description, so this second open conflicts with a holder even
    // in the same process.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace meshctl
