// Owned streams and whole-line reading for the file routines.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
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

} // namespace corv
