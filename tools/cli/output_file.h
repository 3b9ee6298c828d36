// Where `split` writes the programme: standard output, or a file that only
// ever appears complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace cli {

// A regular file (existing or new) is written under a temporary name beside
// it and renamed over it by commit(), so an interrupted or failed run never
// leaves a cut-short stream that reads as a whole one. Other targets (a
// device, a FIFO) are written in place: renaming over them would replace the
// node instead of writing to it.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // an uncommitted temporary is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // "-" is standard output. False, with a message on standard error, when
    // the target cannot be written.
    bool open(const std::string& target);
    // False once any write has failed.
    bool write(std::span<const uint8_t> bytes);
    // Flushes and puts the stream in place; false with a message.
    bool commit();
    // Drops what was written to a temporary; the target stays as it was.
    void discard();

    const std::string& target() const { return target_; }

private:
    std::string target_;
    std::string temporary_;  // empty when writing in place
    FILE* file_ = nullptr;
    int error_ = 0;  // errno of the first failed write
};

}  // namespace cli
