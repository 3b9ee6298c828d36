// Whole-file reading and crash-safe replacement of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// What readWholeFile found.
struct FileRead {
    enum class Status {
        Read,        // bytes holds the content
        Unreadable,  // no file, not a regular file, or opening or reading failed
        TooLarge,    // a regular file larger than allowed, not read at all
    };
    Status status = Status::Unreadable;
    FileBytes bytes;
    uint64_t fileSize = 0;  // the size found, when Read or TooLarge
};

// The content of a regular file (or a link to one) as it was when opened,
// at most the size it had then. Anything that is not a regular file (FIFO,
// device, directory, socket) is never read, and neither is a file larger
// than `maxBytes` when it is opened.
FileRead readWholeFile(const std::string& path, uint64_t maxBytes);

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
