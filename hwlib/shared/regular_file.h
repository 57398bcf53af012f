// Opening files that others may have planted ("/tmp" is open to every user).
#pragma once

#include "unique_fd.h"

namespace corv::disk {

// szPath opened for reading without following a link and without blocking
// (a FIFO with no writer would hold the caller for ever); kept only when it
// is a regular file, and with ownerRoot only when root owns it. Otherwise
// no descriptor: the caller treats the file as absent.
UniqueFd OpenRegularFile(const char *szPath, bool ownerRoot);

} // namespace corv::disk
