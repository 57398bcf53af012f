/*
 * Tells whether a SCSI host directory belongs to an expansion unit. Units must be supported, and
 * the host's information file must hold a fitting corv_device_list value.
 */
#include "ebox_internal.h"

int CORVEBoxIsEBoxHost(const char *szHostDir)
{
    if (szHostDir == nullptr || CORVEBoxUnitSupported() != 1) {
        return 0;
    }
    char infoPath[EBOX_PATH_SIZE];
    char list[EBOX_DEVICE_LIST_SIZE];
    return corv::ebox::JoinPath(infoPath, sizeof infoPath, szHostDir, corv::ebox::kInfoFile) &&
                   corv::ebox::ReadInfoKey(infoPath, "corv_device_list", list, sizeof list)
               ? 1
               : 0;
}
