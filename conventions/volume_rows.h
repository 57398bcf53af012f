// The volume table's rows and volume records, owned and freed on every path,
// and the one step that reads the rows of some disk locations.
#pragma once

#include "corelib/volume.h"
#include "corv_conventions.h"

#include <memory>

namespace corv {

struct VolumeRowsFree {
    void operator()(VolumeTableRow *rows) const { CORVVolumeTableFree(rows); }
};
using VolumeRowsPtr = std::unique_ptr<VolumeTableRow, VolumeRowsFree>;

struct VolInfoFree {
    void operator()(VolInfo *list) const { CORVVolumeMountVolInfoFree(list); }
};
using VolInfoPtr = std::unique_ptr<VolInfo, VolInfoFree>;

// The rows whose disks lie in mask; false (logged) when the table cannot be
// read.
inline bool VolumeRowsAt(uint32_t mask, VolumeRowsPtr &rows)
{
    const VolumeTableFilter filter{CORVVolumeTableLocationFilter, &mask};
    VolumeTableRow *raw = nullptr;
    const int enumerated = CORVVolumeTableEnum(&raw, &filter);
    rows.reset(raw);
    if (enumerated < 0) {
        CORV_LOG("Fail to enum volume table");
        return false;
    }
    return true;
}

} // namespace corv
