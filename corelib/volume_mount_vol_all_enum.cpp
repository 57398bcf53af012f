/*
 * Lists mounted volumes for a location mask. Sorted internal volumes come first, and external
 * volumes read from the table are appended after them.
 */
#include "corelib/volume.h"
#include "corv_conventions.h"
#include "volume_rows.h"

VolInfo *CORVVolumeMountVolAllEnum(int firstOnly, uint32_t locationMask, int flags)
{
    VolInfo *list = nullptr;
    // A mask of 0 selects internal volumes only.
    if (locationMask == 0 || (locationMask & VOLUME_LOC_INTERNAL_ALL) != 0) {
        list = CORVVolumeMountVolInfoEnum(firstOnly, flags);
    }
    if ((locationMask & VOLUME_LOC_EXTERNAL_ALL) == 0) {
        return list;
    }
    // External volumes follow in table order, unsorted and never hidden.
    corv::VolumeRowsPtr rows;
    if (!corv::VolumeRowsAt(locationMask & VOLUME_LOC_EXTERNAL_ALL, rows)) {
        CORV_LOG("Fail to enum external volume");
        return list;
    }
    // A failure here still returns whatever the internal part produced.
    if (CORVVolumeInfoListGetByTable(&list, rows.get(), firstOnly, 0) < 0) {
        CORV_LOG("Fail to get vol info list by vol tab list");
        CORV_LOG("Fail to enum external volume");
    }
    return list;
}
