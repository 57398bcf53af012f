// The stand-in tools' read loop: every chunk of a descriptor to its end.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace corv::tools {

// Hands each chunk read into buffer to use(data, length); true at the end,
// false on a read error (errno set).
template <typename Use>
bool ReadChunks(int fd, unsigned char *buffer, size_t size, Use use)
{
    for (;;) {
        ssize_t got = read(fd, buffer, size);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        use(buffer, static_cast<size_t>(got));
    }
}

} // namespace corv::tools
