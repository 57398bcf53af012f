/*
 * Prepares a unit handle for a SCSI host. The information file's deviceid must name a known chip
 * family; then the unit operations and host members are set. A fresh handle is hung at Next for
 * the head's own chip, which the caller fills with CORVEBoxHandleGet.
 */
#include "ebox_internal.h"

#include <cstring>

int CORVEBoxUnitHandleGet(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo)
{
    if (szHostDir == nullptr || pHandle == nullptr) {
        return 0;
    }
    memset(pHandle, 0, sizeof *pHandle);
    pHandle->Semid = -1;
    char infoPath[EBOX_PATH_SIZE];
    char deviceId[EBOX_ID_SIZE];
    if (!corv::ebox::JoinPath(infoPath, sizeof infoPath, szHostDir, corv::ebox::kInfoFile) ||
        !corv::ebox::ReadInfoKey(infoPath, "deviceid", deviceId, sizeof deviceId) ||
        corv::ebox::FamilyOf(deviceId) == corv::ebox::Family::None) {
        return 0;
    }
    corv::ebox::FillUnitOps(&pHandle->Ops);
    // Next is allocated only after every check passes, so no failure path leaves a chip handle to
    // free.
    if (!corv::ebox::SetHostMembers(pHandle, szHostDir, hostNo)) {
        return 0;
    }
    // The head's own chip, to be filled by CORVEBoxHandleGet.
    pHandle->Next = corv::ebox::NewHandle();
    return pHandle->Next != nullptr ? 1 : 0;
}
