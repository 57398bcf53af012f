// Opening the file a lock is taken on.
#pragma once

#include "unique_fd.h"

#include <sys/types.h>

namespace corv {

// The regular file at szPath, opened with accessMode (O_RDONLY, O_WRONLY or
// O_RDWR) and created with createMode when nothing stands there. Never
// through a link, never blocking (a FIFO there would wait for a peer), never
// a device, and close-on-exec, so that no program started while the lock is
// held keeps it. Anything but a regular file at the name is moved aside
// where other accounts can create names beside it; elsewhere only root can
// have put it there, and it is refused (an invalid descriptor, errno set).
UniqueFd OpenLockFile(const char *szPath, int accessMode, mode_t createMode);

} // namespace corv
