// Puts "/dev/null" on the chosen standard streams of a forked child.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace corv {

// False when "/dev/null" could not be opened or a stream not be replaced.
inline bool NullStdio(bool in, bool out, bool err)
{
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        return false;
    }
    bool ok = true;
    const bool wanted[3] = {in, out, err};
    for (int fd = 0; fd < 3; ++fd) {
        if (wanted[fd] && null != fd && dup2(null, fd) < 0) {
            ok = false;
        }
    }
    if (null > 2) {
        close(null);
    }
    return ok;
}

} // namespace corv
