// Whole-file reading and crash-safe replacement of a file.
#pragma once

#include <optional>
#include <string>

namespace epg {

// The whole content of a regular file, or nullopt when it cannot be opened
// or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces `path` with `text` so that, whatever happens (crash, power cut),
// path holds either its old content or the complete new one: the text goes
// to path + ".tmp", is flushed to stable storage, and is renamed over path;
// then the directory entry is flushed where the platform allows it.
// Returns false when the temporary file cannot be written or flushed or
// the rename fails; the old file is then untouched and the temporary file
// removed.
bool replaceFileDurably(const std::string& path, const std::string& text);

// Forces the file's data to stable storage; false when the system reports
// that it could not.
bool flushToStableStorage(int fd);

}  // namespace epg
