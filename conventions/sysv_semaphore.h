// The System V semaphore sets the libraries lock with: one semaphore per
// key, created with the value 1 by whichever process comes first.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

namespace corv {

// The set's id in *pId: a new set is given the value 1; an existing one is
// opened, and *pId is -1 when that fails. False when the set could neither
// be created nor found.
inline bool OpenOrCreateSemaphore(key_t key, int mode, int *pId)
{
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | mode);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) != 0) {
            return false;
        }
    } else if (errno == EEXIST) {
        id = semget(key, 1, mode);
    } else {
        return false;
    }
    *pId = id;
    return true;
}

} // namespace corv
