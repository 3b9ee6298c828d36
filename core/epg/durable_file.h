// Whole-file reading and crash-safe replacement of a file.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace epg {

// Frees the memory that readWholeFile() reads into.
struct FreeBytes {
    void operator()(char* p) const;
};

// A file's bytes, read into memory that nothing else touches first (a guide
// runs to tens of megabytes, and every page the program touches costs).
struct FileBytes {
    std::unique_ptr<char[], FreeBytes> data;
    size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

// The content of a regular file (or a link to one) as it was when opened,
// at most the size it had then; nullopt when it cannot be opened or read,
// and for anything that is not a regular file (FIFO, device, directory,
// socket), which is never read.
std::optional<FileBytes> readWholeFile(const std::string& path);

// Replaces `path` with the concatenation of `parts` so that, whatever happens (crash, power cut),
// path holds either its old content or the complete new one: the text goes
// to path + ".tmp" (created anew, never through a link or into an existing
// file), is flushed to stable storage, and is renamed over path;
// then the directory entry is flushed where the platform allows it.
// Returns false when the temporary file cannot be written or flushed or
// the rename fails; the old file is then untouched and the temporary file
// removed.
bool replaceFileDurably(const std::string& path, const std::vector<std::string_view>& parts);

// Forces the file's data to stable storage; false when the system reports
// that it could not.
bool flushToStableStorage(int fd);

}  // namespace epg
