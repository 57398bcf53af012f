/*
 * Fills a chip handle from a SCSI host directory. The host must be an expansion-unit host, and its
 * information file must give deviceid, EMID and Unique. The device identifier picks the chip
 * family, and EMID "0" marks the chain head. The family, the head flag and Unique together choose
 * the operations, and then the host members are set.
 */
#include "ebox_internal.h"

#include <cstring>

int CORVEBoxHandleGet(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo)
{
    if (szHostDir == nullptr || pHandle == nullptr || !CORVEBoxIsEBoxHost(szHostDir)) {
        return 0;
    }
    memset(pHandle, 0, sizeof *pHandle);
    // The memset leaves 0 here, so -1 is set to mark the semaphore as not yet obtained.
    pHandle->Semid = -1;
    char infoPath[EBOX_PATH_SIZE];
    char deviceId[EBOX_ID_SIZE];
    char emid[EBOX_ID_SIZE];
    char unique[EBOX_ID_SIZE];
    if (!corv::ebox::JoinPath(infoPath, sizeof infoPath, szHostDir, corv::ebox::kInfoFile) ||
        !corv::ebox::ReadInfoKey(infoPath, "deviceid", deviceId, sizeof deviceId) ||
        !corv::ebox::ReadInfoKey(infoPath, "EMID", emid, sizeof emid) ||
        !corv::ebox::ReadInfoKey(infoPath, "Unique", unique, sizeof unique)) {
        return 0;
    }
    const corv::ebox::Family family = corv::ebox::FamilyOf(deviceId);
    if (family == corv::ebox::Family::None) {
        // A device identifier naming none of 3726, 3826 or 9705 is not a supported chip.
        return 0;
    }
    corv::ebox::FillChipOps(&pHandle->Ops, family, strcmp(emid, "0") == 0, unique);
    return corv::ebox::SetHostMembers(pHandle, szHostDir, hostNo) ? 1 : 0;
}
