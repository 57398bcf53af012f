// Opening the file a lock is taken on.
#pragma once

#include "unique_fd.h"

#include <sys/types.h>

#include <cerrno>

namespace corv {

// The regular file at szPath, opened with accessMode (O_RDONLY, O_WRONLY or
// O_RDWR) and created with createMode when nothing stands there. Never
// through a link, never blocking (a FIFO there would wait for a peer), never
// a device, and close-on-exec, so that no program started while the lock is
// held keeps it. Anything but a regular file at the name is moved aside
// where other accounts can create names beside it; elsewhere only root can
// have put it there, and it is refused (an invalid descriptor, errno set:
// see RefusedAsNoRegularFile).
UniqueFd OpenLockFile(const char *szPath, int accessMode, mode_t createMode);

// Whether an open by OpenLockFile or OpenRegularNoFollow failed with this
// errno because something other than a regular file stands at the name
// (a link, a directory, a FIFO, a device, or a file swapped meanwhile).
// Such a lock is refused at once: trying again would only wait for root.
inline bool RefusedAsNoRegularFile(int error)
{
    return error == ELOOP || error == EISDIR || error == EINVAL || error == ESTALE;
}

} // namespace corv
