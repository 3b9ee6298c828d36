// Small file helpers for secrets and state: owner-only files written
// atomically, and the warning for a secret that others could read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace meshnet {

// Writes `content` to a temporary name beside `path` and renames it over
// `path`; the file has mode 0600 whatever the umask. Empty on success,
// else "open PATH: reason" and the like.
std::string writePrivateFile(const std::string& path, std::string_view content);

// A warning text when the file at `path` is a symbolic link or readable by
// everyone ("what" names it in the text); nothing otherwise.
std::optional<std::string> exposureWarning(const std::string& path, std::string_view what);

// Reads the whole file at `path` when it holds at most `limit` bytes (a
// pipe or device is read up to that bound too) into `out`, which grows only
// once, so a secret leaves no stray copies behind: the caller wipes `out`.
// 0 on success, else the errno value: EFBIG for a file above `limit`.
int readSmallFile(const std::string& path, size_t limit, std::string& out);

// Creates the directory (mode 0700) and its missing parents. Empty on
// success, else the error text.
std::string makeDirectories(const std::string& path);

}  // namespace meshnet
