// One System V semaphore per SCSI host, shared by every process that drives
// the host's chip and only by root's; SEM_UNDO gives a dead holder's count
// back, and a release gives back only this process's own hold.
#include "ebox_internal.h"
#include "sysv_semaphore.h"

#include <cerrno>
#include <sys/sem.h>
#include <syslog.h>

int CORVEBox3xxxSemGet(EBOX_HANDLE *pHandle, int *pSemId)
{
    if (pHandle == nullptr || pSemId == nullptr) {
        return 0;
    }
    const key_t key = static_cast<key_t>(EBOX_SEM_KEY_BASE + pHandle->HostNo);
    int semId = -1;
    if (!corv::OpenRootSemaphore(key, &semId)) {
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
    if (!(delta < 0 ? corv::TakeSemaphore(pHandle->Semid) : corv::ReleaseSemaphore(pHandle->Semid))) {
        syslog(LOG_ERR, "%s:%d semop fail semid %d errno %d\n", szFile, line, pHandle->Semid, errno);
        return 0;
    }
    return 1;
}

} // namespace corv::ebox
