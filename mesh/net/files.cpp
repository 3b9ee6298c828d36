/*
 * Writes, inspects and reads small files and creates directories with direct system calls.
 * writePrivateFile and makeDirectories return an error text, empty on success, while readSmallFile
 * returns an errno value. writePrivateFile does not create parents, so the directory has to exist
 * first.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "io/write_all.h"
#include "socket.h"

namespace meshnet {

std::string writePrivateFile(const std::string& path, std::string_view content) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return "open " + tmp + ": " + errnoText(errno);
    std::string err;
    // The umask can narrow the mode given to open, and a leftover temporary file keeps its old
    // mode, so the mode is set here before any content goes in.
    if (::fchmod(fd, 0600) != 0) err = "chmod " + tmp + ": " + errnoText(errno);
    if (err.empty() && !io::writeAll(fd, content)) err = "write " + tmp + ": " + errnoText(errno);
    if (::close(fd) != 0 && err.empty()) err = "close " + tmp + ": " + errnoText(errno);
    // Reached without an error only when the content was written and closed, so a failed write
    // leaves the old file in place.
    if (err.empty() && std::rename(tmp.c_str(), path.c_str()) != 0)
        err = "rename " + path + ": " + errnoText(errno);
    if (!err.empty()) ::unlink(tmp.c_str());
    return err;
}

std::optional<std::string> exposureWarning(const std::string& path, std::string_view what) {
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and hide it.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    std::string name = std::string(what) + " " + path;
    if (S_ISLNK(st.st_mode))
        return "warning: " + name + " is a symbolic link; keep secrets in a plain file of mode 0600";
    if (st.st_mode & S_IROTH) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return "warning: " + name + " is readable by everyone (mode " + mode + "); restrict it with chmod 600";
    }
    return std::nullopt;
}

int readSmallFile(const std::string& path, size_t limit, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    // The extra byte tells a full file from one too large: with a limit of 16, reading 17 bytes
    // means EFBIG.
    out.resize(limit + 1);
    size_t got = 0;
    int err = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (!err && got > limit) err = EFBIG;
    // Wiped before the resize, which only shortens the string and leaves its old bytes in memory.
    if (err) std::fill(out.begin(), out.end(), '\0');
    out.resize(err ? 0 : got);
    return err;
}

std::string makeDirectories(const std::string& path) {
    if (path.empty()) return "empty path";
    // Starting at 1 skips the root slash: "/a/b" makes "/a", then "/a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return "mkdir " + part + ": " + errnoText(errno);
    }
    // EEXIST also comes back for a plain file, so the final path is checked to be a directory.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "stat " + path + ": " + errnoText(errno);
    if (!S_ISDIR(st.st_mode)) return "mkdir " + path + ": " + errnoText(ENOTDIR);
    return "";
}

}  // namespace meshnet
