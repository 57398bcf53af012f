#include "sysv_semaphore.h"

#include "corv_conventions.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

namespace corv {

namespace {

constexpr int kRootOnlyMode = 0600;
// Another account may put a set back after each removal: a few rounds.
constexpr int kRounds = 4;

bool IsRootsOwn(const semid_ds &info)
{
    return info.sem_perm.cuid == 0 && info.sem_perm.uid == 0 && (info.sem_perm.mode & 0077) == 0 &&
           info.sem_nsems == 1;
}

// The first value, 1, given only while the value is still 0: whoever comes
// second finds 1 and leaves it. Without SEM_UNDO, so it outlives the giver.
bool GiveFirstValue(int id)
{
    sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
    return semop(id, ops, 2) == 0 || errno == EAGAIN;
}

} // namespace

bool OpenRootSemaphore(key_t key, int *pId)
{
    for (int round = 0; round < kRounds; ++round) {
        int id = semget(key, 1, IPC_CREAT | IPC_EXCL | kRootOnlyMode);
        if (id >= 0) {
            if (!GiveFirstValue(id)) {
                return false;
            }
            *pId = id;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
        id = semget(key, 0, 0);
        semid_ds info{};
        if (id < 0 || semctl(id, 0, IPC_STAT, &info) != 0) {
            if (errno == ENOENT || errno == EIDRM || errno == EINVAL) {
                continue; // removed meanwhile
            }
            return false;
        }
        if (IsRootsOwn(info)) {
            // Its maker died between making it and giving it its value.
            if (info.sem_otime == 0 && !GiveFirstValue(id)) {
                return false;
            }
            *pId = id;
            return true;
        }
        CORV_LOG("semaphore set 0x%08x is not root's own (creator %u, owner %u, mode 0%o, %lu semaphores): %s",
                 static_cast<unsigned>(key), static_cast<unsigned>(info.sem_perm.cuid),
                 static_cast<unsigned>(info.sem_perm.uid), static_cast<unsigned>(info.sem_perm.mode & 0777),
                 static_cast<unsigned long>(info.sem_nsems), geteuid() == 0 ? "removing it" : "refused");
        if (geteuid() != 0) {
            errno = EPERM;
            return false;
        }
        if (semctl(id, 0, IPC_RMID) != 0 && errno != EIDRM && errno != EINVAL) {
            return false;
        }
    }
    errno = EAGAIN;
    return false;
}

bool TakeSemaphore(int id)
{
    sembuf op{0, -1, SEM_UNDO};
    return semop(id, &op, 1) == 0;
}

bool ReleaseSemaphore(int id)
{
    // Only the holder changes a held lock's value: while this process holds
    // it, its take stays the last operation.
    const int value = semctl(id, 0, GETVAL);
    const int last = semctl(id, 0, GETPID);
    if (value < 0 || last < 0) {
        return false;
    }
    if (value != 0 || last != getpid()) {
        errno = EPERM;
        return false;
    }
    // Raised only from 0, whatever happened since the look.
    sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
    if (semop(id, ops, 2) != 0) {
        if (errno == EAGAIN) {
            errno = EPERM;
        }
        return false;
    }
    return true;
}

} // namespace corv
