// Whole writes and bounded copies between descriptors: through short writes
// and interrupted calls, and never more than the caller allows.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace corv {

// Writes every byte: false on a write error.
inline bool WriteAll(int fd, const void *data, size_t length)
{
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the rest of from into to: false on a read or write error, and
// (errno EFBIG) as soon as from holds more than limit bytes, so that a file
// that is too big, or grows while it is read, is never copied whole.
inline bool CopyAll(int from, int to, uint64_t limit = UINT64_MAX)
{
    std::string buffer(64 * 1024, '\0');
    uint64_t copied = 0;
    for (;;) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        copied += static_cast<uint64_t>(n);
        if (copied > limit) {
            errno = EFBIG;
            return false;
        }
        if (!WriteAll(to, buffer.data(), static_cast<size_t>(n))) {
            return false;
        }
    }
}

} // namespace corv
