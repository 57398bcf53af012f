// The System V semaphore sets the libraries lock with (the boot partition's
// lock, each expansion-unit host's lock): one semaphore per key, 1 while the
// lock is free and 0 while a process holds it. Only root may take or break
// such a lock: a set counts only when root made it, owns it, and no other
// account may operate on it, so that no other account can hold a taker
// waiting for good (a set of its own at the key with the value 0) or share
// the lock (its own set with the value 1, or a second release).
#pragma once

#include <sys/types.h>

namespace corv {

// The id of root's own set at the key in *pId. None there: root makes one
// (mode 0600) and gives it the value 1. A set of anyone else, or one that
// others may operate on, is removed and made anew, logged; a caller that is
// not root removes nothing and is refused. A set no one has ever operated on
// (its last-operation time is 0: its maker died before giving it its first
// value) gets that value from whoever finds it. False, errno set, when no
// such set can be had; never waits.
bool OpenRootSemaphore(key_t key, int *pId);

// Takes the lock, waiting while another process holds it; the kernel gives
// it back when this process dies (SEM_UNDO).
bool TakeSemaphore(int id);

// Gives back the lock only when this process holds it (the value is 0 and
// this process made the last operation, its take), so that the value never
// rises above 1. False with errno EPERM when this process holds nothing.
bool ReleaseSemaphore(int id);

} // namespace corv
