// The coordination server's state directory: created with mode 0700; it
// holds the database and a lock file that the serving server holds for its
// whole run, so that no second server serves the same state and the
// administration commands can tell whether one runs.
#pragma once

#include <memory>
#include <string>

namespace meshctl {

constexpr char kDatabaseFile[] = "meshctl.db";
constexpr char kLockFile[] = "meshctl.lock";

// Creates the directory when missing; the error text or empty.
std::string prepareStateDir(const std::string& dir);

class ServeLock {
public:
    // The lock, or nothing with `error` saying why (another server holds it).
    static std::unique_ptr<ServeLock> take(const std::string& dir, std::string& error);
    ~ServeLock();

private:
    explicit ServeLock(int fd) : fd_(fd) {}
    int fd_;
};

// True while a server holds the lock of `dir`.
bool serverRunning(const std::string& dir);

}  // namespace meshctl
