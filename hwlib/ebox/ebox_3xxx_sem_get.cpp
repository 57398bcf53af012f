// One System V semaphore per SCSI host, shared by every process that drives
// the host's chip; SEM_UNDO gives a dead holder's count back.
#include "ebox_internal.h"
#include "sysv_semaphore.h"

#include <cerrno>
#include <sys/sem.h>
#include <syslog.h>

namespace {
// Only root drives the chips, as with the boot-partition lock.
constexpr int kSemMode = 0600;
} // namespace

int CORVEBox3xxxSemGet(EBOX_HANDLE *pHandle, int *pSemId)
{
    if (pHandle == nullptr || pSemId == nullptr) {
        return 0;
    }
    const key_t key = static_cast<key_t>(EBOX_SEM_KEY_BASE + pHandle->HostNo);
    // A set that exists but does not open is kept as -1: the next Wait or
    // Signal tries again.
    int semId = -1;
    if (!corv::OpenOrCreateSemaphore(key, kSemMode, &semId)) {
        return 0;
    }
    *pSemId = semId;
    return 1;
}

namespace corv::ebox {

int ChangeHostSemaphore(EBOX_HANDLE *pHandle, short delta, const char *szFile, int line)
{
    if (pHandle == nullptr) {
        return 0;
    }
    if (pHandle->Semid < 0) {
        int semId = -1;
        if (!CORVEBox3xxxSemGet(pHandle, &semId)) {
            syslog(LOG_ERR, "%s:%d CORVEBox3xxxSemGet fail\n", szFile, line);
            return 0;
        }
        pHandle->Semid = semId;
    }
    sembuf op{0, delta, SEM_UNDO};
    if (semop(pHandle->Semid, &op, 1) != 0) {
        syslog(LOG_ERR, "%s:%d semop fail semid %d errno %d\n", szFile, line, pHandle->Semid, errno);
        return 0;
    }
    return 1;
}

} // namespace corv::ebox
