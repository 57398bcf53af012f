/*
 * Reads the host's Unique key from its information file. The buffer must hold at least
 * EBOX_ID_SIZE bytes, and a failed read is logged with the host number.
 */
#include "ebox_internal.h"

int CORVEBoxHostInfoDeviceUniqueGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    if (pHandle == nullptr || szBuf == nullptr || cbBuf < EBOX_ID_SIZE) {
        return 0;
    }
    if (!corv::ebox::ReadInfoKey(pHandle->InfoPath, "Unique", szBuf, cbBuf)) {
        CORV_LOG("Failed to get Unique of host %u", static_cast<unsigned>(pHandle->HostNo));
        return 0;
    }
    return 1;
}
