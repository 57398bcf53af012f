// A unit's disks: the chips' lists joined in chain order.
#include "ebox_internal.h"

#include <cstring>

namespace corv::ebox {

int UnitDiskPathGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    if (pHandle == nullptr || szBuf == nullptr || cbBuf < EBOX_DEVICE_LIST_SIZE) {
        return 0;
    }
    szBuf[0] = '\0';
    size_t used = 0;
    for (EBOX_HANDLE *chip = pHandle->Next; chip != nullptr; chip = chip->Next) {
        if (chip->Ops.DiskPathGet == nullptr) {
            continue;
        }
        if (chip->Ops.MaxDiskGet == nullptr || chip->Ops.MaxDiskGet(chip) < 1) {
            CORV_LOG("failed to get disk number of host %u", static_cast<unsigned>(chip->HostNo));
            return 0;
        }
        // The chip's own reader wants room for a whole device list.
        char list[EBOX_DEVICE_LIST_SIZE] = {};
        if (!chip->Ops.DiskPathGet(chip, list, sizeof list)) {
            CORV_LOG("Failed to get disk path of Host %u", static_cast<unsigned>(chip->HostNo));
            return 0;
        }
        const size_t length = strlen(list);
        const size_t separator = used > 0 ? 1 : 0;
        // A list cut short would name a device that is not there.
        if (used + separator + length + 1 > static_cast<size_t>(cbBuf)) {
            CORV_LOG("Failed to get disk path of Host %u", static_cast<unsigned>(chip->HostNo));
            return 0;
        }
        if (separator != 0) {
            szBuf[used++] = ',';
        }
        memcpy(szBuf + used, list, length + 1);
        used += length;
    }
    return 1;
}

} // namespace corv::ebox
