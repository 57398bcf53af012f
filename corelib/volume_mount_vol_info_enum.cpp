/*
 * Enumerates internal volumes from the volume table and turns them into records with the caller's
 * flags. It sorts them by number and clears the error state on success; on failure it returns null
 * with an error set.
 */
#include "corelib/volume.h"
#include "corv_conventions.h"
#include "volume_rows.h"

VolInfo *CORVVolumeMountVolInfoEnum(int firstOnly, int flags)
{
    corv::VolumeRowsPtr rows;
    if (!corv::VolumeRowsAt(VOLUME_LOC_INTERNAL_ALL, rows)) {
        CORV_ERR_SET(ERR_VOLUME_TABLE);
        return nullptr;
    }
    VolInfo *list = nullptr;
    if (CORVVolumeInfoListGetByTable(&list, rows.get(), firstOnly, flags) < 0) {
        CORV_LOG("Fail to get vol info list by vol tab list");
        CORV_ERR_SET(ERR_VOLUME_LIST);
        return nullptr;
    }
    list = CORVVolumeMountVolInfoSort(list);
    CORV_ERR_SET(ERR_NONE);
    return list;
}
