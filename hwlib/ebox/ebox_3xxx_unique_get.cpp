/*
 * Gives a 3xxx handle's display model name from its unique ID, or kUnknownModel when the handle is
 * null or unreadable.
 */
#include "ebox_internal.h"

const char *CORVEBox3xxxUniqueGet(EBOX_HANDLE *pHandle)
{
    char unique[EBOX_ID_SIZE];
    if (pHandle == nullptr || !CORVEBoxHostInfoDeviceUniqueGet(pHandle, unique, sizeof unique)) {
        return corv::ebox::kUnknownModel;
    }
    return corv::ebox::DisplayNameOf(corv::ebox::Family::Chip3xxx, unique);
}
