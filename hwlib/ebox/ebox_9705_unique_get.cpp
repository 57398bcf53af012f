/*
 * Gives a 9705 handle's display model name from its unique ID. A null handle or an unreadable ID
 * records an error code and returns kUnknownModel.
 */
#include "ebox_internal.h"

const char *CORVEBox9705UniqueGet(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return corv::ebox::kUnknownModel;
    }
    char unique[EBOX_ID_SIZE];
    if (!CORVEBoxHostInfoDeviceUniqueGet(pHandle, unique, sizeof unique)) {
        CORV_ERR_SET(corv::ebox::kErrDevice);
        return corv::ebox::kUnknownModel;
    }
    return corv::ebox::DisplayNameOf(corv::ebox::Family::Chip9705, unique);
}
