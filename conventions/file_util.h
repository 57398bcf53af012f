// Owned streams, whole-line reading and first-line reading for the file
// routines.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace corv {

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Lines of any length, line end included, from a stream the caller owns.
class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    ~LineReader() { std::free(buf_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line, or null at end of file or on a read error.
    char *Next()
    {
        len_ = getline(&buf_, &cap_, fp_);
        return len_ < 0 ? nullptr : buf_;
    }
    size_t Length() const { return len_ < 0 ? 0 : static_cast<size_t>(len_); }
    // True when reading stopped before the end of the file.
    bool Failed() const { return std::ferror(fp_) != 0; }

private:
    FILE *fp_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    ssize_t len_ = -1;
};

// Whether a first line keeps its line feed or is cut at it.
enum class LineEnd { kKeep, kCut };

// The first line of a stream into the cleared buffer: at most cbLine - 1
// bytes, as fgets reads them. False for a null stream (a pipe that did not
// start), at the end of the stream or on a read error.
inline bool ReadFirstLine(FILE *fp, char *szLine, int cbLine, LineEnd lineEnd)
{
    std::memset(szLine, 0, static_cast<size_t>(cbLine));
    if (fp == nullptr || std::fgets(szLine, cbLine, fp) == nullptr) {
        return false;
    }
    if (lineEnd == LineEnd::kCut) {
        szLine[std::strcspn(szLine, "\n")] = '\0';
    }
    return true;
}

// The same for a file opened by path; errno tells why it did not open.
enum class LineRead { kOk, kNoFile, kNoLine };
inline LineRead ReadFirstLine(const char *szPath, char *szLine, int cbLine, LineEnd lineEnd)
{
    std::memset(szLine, 0, static_cast<size_t>(cbLine));
    FilePtr fp(std::fopen(szPath, "r"));
    if (!fp) {
        return LineRead::kNoFile;
    }
    return ReadFirstLine(fp.get(), szLine, cbLine, lineEnd) ? LineRead::kOk : LineRead::kNoLine;
}

} // namespace corv
