/*
 * Reads the volume table file line by line and splits each line into six blank-separated columns.
 * Valid lines become malloc'd rows, and a filter supplied by the caller decides for each row
 * whether to keep it, drop it, stop or abort. Kept rows are linked in reverse file order and
 * handed back through *pList, and CORVVolumeTableFree releases such a list.
 * CORVVolumeTableLocationFilter is a ready filter that keeps rows whose location is in a mask.
 */
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "container_ptr.h"
#include "corelib/volume.h"
#include "volume_rows.h"
#include "corv_conventions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr const char *kVolumeTable = "/run/corvstorage/volumetab";

using ListPtr = corv::SzListPtr;
using RowsPtr = corv::VolumeRowsPtr;

// Unknown status words count as normal.
int StatusCode(const char *sz)
{
    if (std::strcmp(sz, "crashed") == 0) {
        return VOLUME_STATUS_CRASHED;
    }
    return std::strcmp(sz, "not_support") == 0 ? VOLUME_STATUS_NOT_SUPPORT : VOLUME_STATUS_NORMAL;
}

// An unknown location word gives -1, which makes the row invalid.
int LocationCode(const char *sz)
{
    if (std::strcmp(sz, "loc-internal") == 0) {
        return VOLUME_LOC_INTERNAL;
    }
    if (std::strcmp(sz, "loc-eunit") == 0) {
        return VOLUME_LOC_EUNIT;
    }
    if (std::strcmp(sz, "loc-usb") == 0) {
        return VOLUME_LOC_USB;
    }
    return std::strcmp(sz, "loc-esata") == 0 ? VOLUME_LOC_ESATA : -1;
}

// Unknown container words fall back to VOLUME_CNR_OTHER instead of failing the row.
int ContainerCode(const char *sz)
{
    if (std::strcmp(sz, "cnr-cross") == 0) {
        return VOLUME_CNR_CROSS;
    }
    if (std::strcmp(sz, "cnr-internal") == 0) {
        return VOLUME_CNR_INTERNAL;
    }
    return std::strcmp(sz, "cnr-eunit") == 0 ? VOLUME_CNR_EUNIT : VOLUME_CNR_OTHER;
}

// Fills a row from the six columns; false when the row is invalid.
bool ParseColumns(const SzList *columns, VolumeTableRow *row)
{
    const char *szDevice = WLIBCSzListGet(columns, 0);
    if (szDevice == nullptr) {
        CORV_LOG_AT(LOG_DEBUG, "Fail to get dev path from volumetab column");
        return false;
    }
    // snprintf bounds the copy, so overlong text is cut to fit the row's field.
    std::snprintf(row->szDevice, sizeof row->szDevice, "%s", szDevice);
    const char *szMountPoint = WLIBCSzListGet(columns, 1);
    if (szMountPoint == nullptr) {
        CORV_LOG_AT(LOG_DEBUG, "Fail to get mount point from volumetab column");
        return false;
    }
    std::snprintf(row->szMountPoint, sizeof row->szMountPoint, "%s", szMountPoint);
    const char *szStatus = WLIBCSzListGet(columns, 2);
    if (szStatus == nullptr) {
        CORV_LOG_AT(LOG_DEBUG, "Fail to get status from volumetab column");
        return false;
    }
    row->status = StatusCode(szStatus);
    const char *szTask = WLIBCSzListGet(columns, 3);
    if (szTask == nullptr) {
        CORV_LOG_AT(LOG_DEBUG, "Fail to get task from volumetab column");
        return false;
    }
    // Any task word other than building counts as no task.
    row->task = std::strcmp(szTask, "building") == 0 ? VOLUME_TASK_BUILDING : VOLUME_TASK_NONE;
    const char *szLocation = WLIBCSzListGet(columns, 4);
    if (szLocation == nullptr) {
        CORV_LOG_AT(LOG_DEBUG, "Fail to get location from volumetab column");
        return false;
    }
    row->location = LocationCode(szLocation);
    // Only an unknown location sets the error state; a missing column just drops the row.
    if (row->location < 0) {
        CORV_LOG_AT(LOG_DEBUG, "Invalid location [%s] in volumetab column", szLocation);
        CORV_ERR_SET(ERR_VOLUME_TABLE);
        return false;
    }
    const char *szContainer = WLIBCSzListGet(columns, 5);
    if (szContainer == nullptr) {
        CORV_LOG_AT(LOG_DEBUG, "Fail to get container type from volumetab column");
        return false;
    }
    row->container = ContainerCode(szContainer);
    return true;
}

} // namespace

// Returns 0 with *pList set (possibly to null), or -1. A missing table file is not an error and
// leaves *pList untouched.
int CORVVolumeTableEnum(VolumeTableRow **pList, const VolumeTableFilter *filter)
{
    if (pList == nullptr || filter == nullptr || filter->callback == nullptr) {
        CORV_LOG("Bad parameters");
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (WLIBCFileIsRegular(kVolumeTable) != 1) {
        return 0;
    }
    ListPtr lines(WLIBCSzListAlloc(1024));
    ListPtr columns(WLIBCSzListAlloc(1024));
    if (!lines || !columns) {
        return -1;
    }
    // Ownership passes to the raw pointer for the call and comes back to lines afterwards,
    // whatever the call left there.
    SzList *raw = lines.release();
    int read = WLIBCFileReadLines(kVolumeTable, &raw);
    lines.reset(raw);
    if (read < 0) {
        CORV_LOG_AT(LOG_DEBUG, "Fail to open [%s]", kVolumeTable);
        return -1;
    }

    RowsPtr result;
    // Lines that are null, lack six columns, cannot be allocated or fail to parse are skipped
    // without failing the call.
    for (int i = 0; i < lines->count; ++i) {
        const char *szLine = WLIBCSzListGet(lines.get(), i);
        if (szLine == nullptr) {
            CORV_LOG_AT(LOG_DEBUG, "Null volume table row");
            continue;
        }
        // columns is reused for each line, so it is emptied before tokenising.
        WLIBCSzListClear(columns.get());
        raw = columns.release();
        // Blanks, tabs and line ends separate columns; e.g. "/dev/md2 /volume1 normal none
        // loc-internal cnr-internal" has six.
        int count = WLIBCStrTok(szLine, " \t\r\n", &raw);
        columns.reset(raw);
        if (count != 6) {
            CORV_LOG_AT(LOG_DEBUG, "Wrong volume table row format [%s]", szLine);
            continue;
        }
        RowsPtr row(static_cast<VolumeTableRow *>(std::calloc(1, sizeof(VolumeTableRow))));
        if (!row) {
            CORV_LOG_AT(LOG_DEBUG, "calloc failed. %m");
            continue;
        }
        // A skipped row is released with row when the loop moves on.
        if (!ParseColumns(columns.get(), row.get())) {
            CORV_LOG_AT(LOG_DEBUG, "Fail to parse volume table column from [%s]", szLine);
            continue;
        }
        const int answer = filter->callback(row.get(), filter->arg);
        if (answer == VOLUME_TABLE_DROP) {
            continue;
        }
        // Abort releases every row kept so far and returns -1 without touching *pList.
        if (answer == VOLUME_TABLE_ABORT) {
            return -1;
        }
        // Any answer other than drop or abort keeps the row at the front of the list, so the list
        // ends in reverse file order.
        row->next = result.release();
        result = std::move(row);
        if (answer == VOLUME_TABLE_KEEP_AND_STOP) {
            break;
        }
    }
    *pList = result.release();
    return 0;
}

// Frees each row of a list; a null list does nothing.
void CORVVolumeTableFree(VolumeTableRow *list)
{
    while (list != nullptr) {
        VolumeTableRow *next = list->next;
        std::free(list);
        list = next;
    }
}

// Filter callback for CORVVolumeTableEnum; a null row aborts the scan.
int CORVVolumeTableLocationFilter(const VolumeTableRow *row, void *arg)
{
    if (row == nullptr) {
        return VOLUME_TABLE_ABORT;
    }
    // arg points to a uint32_t location mask; a null arg counts as an empty mask, which drops
    // every row.
    const uint32_t mask = arg != nullptr ? *static_cast<const uint32_t *>(arg) : 0;
    // E.g. a row at VOLUME_LOC_USB is kept only when that bit is set in the mask.
    return (static_cast<uint32_t>(row->location) & mask) != 0 ? VOLUME_TABLE_KEEP : VOLUME_TABLE_DROP;
}
