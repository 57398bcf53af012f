/*
 * Sums the maximum disk counts of the chips chained after a unit handle. Chips without a
 * MaxDiskGet slot are skipped, and any negative count makes the whole result -1. A unit with no
 * chips gives 0.
 */
#include "ebox_internal.h"

namespace corv::ebox {

int UnitMaxDiskGet(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        return -1;
    }
    int total = 0;
    for (EBOX_HANDLE *chip = pHandle->Next; chip != nullptr; chip = chip->Next) {
        if (chip->Ops.MaxDiskGet == nullptr) {
            continue;
        }
        const int disks = chip->Ops.MaxDiskGet(chip);
        if (disks < 0) {
            CORV_LOG("failed to get disk number of host %u", static_cast<unsigned>(chip->HostNo));
            return -1;
        }
        total += disks;
    }
    return total;
}

} // namespace corv::ebox
