#include "corelib/volume.h"
#include "corv_conventions.h"

#include <memory>

VolInfo *CORVVolumeMountVolInfoEnum(int firstOnly, int flags)
{
    uint32_t mask = VOLUME_LOC_INTERNAL_ALL;
    const VolumeTableFilter filter{CORVVolumeTableLocationFilter, &mask};
    struct RowsFree {
        void operator()(VolumeTableRow *rows) const { CORVVolumeTableFree(rows); }
    };
    VolumeTableRow *rawRows = nullptr;
    int enumerated = CORVVolumeTableEnum(&rawRows, &filter);
    std::unique_ptr<VolumeTableRow, RowsFree> rows(rawRows);
    if (enumerated < 0) {
        CORV_LOG("Fail to enum volume table");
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
