/*
 * Signal operation for 3xxx handles: changes the host semaphore by +1, passing this source
 * location.
 */
#include "ebox_internal.h"

int CORVEBox3xxxSignal(EBOX_HANDLE *pHandle)
{
    return corv::ebox::ChangeHostSemaphore(pHandle, 1, CORV_SOURCE_FILE, __LINE__);
}
