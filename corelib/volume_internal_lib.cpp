/*
 * Builds volume records from volume table rows, leaving out internal volumes that hold gluster
 * bricks or are hidden, and sorts and frees the resulting singly linked lists. Records are
 * malloc'd nodes owned by the list until CORVVolumeMountVolInfoFree releases them.
 * CORVVolumeInfoListGetByTable appends its batch after any list already in *pList.
 */
#include "corelib/fs.h"
#include "corelib/volume.h"
#include "copy_cut.h"
#include "corv_conventions.h"
#include "volume_rows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using corv::VolInfoPtr;

// Internal volumes that hold cluster bricks or that their attribute hides
// are left out unless the caller asks for them.
bool KeepInternalRow(const VolumeTableRow *row, int flags)
{
    // A row is dropped only when the brick check answers 1; an error from the check (-1) keeps the
    // row.
    if ((flags & VOLUME_ENUM_WITH_BRICKS) == 0 && CORVVolumeIsUsedByGlusterfs(row->szMountPoint) == 1) {
        return false;
    }
    int32_t attr = 0;
    // A failed attribute read drops the row.
    if (CORVVolumeAttributeGet(row->szMountPoint, &attr) != 0) {
        CORV_LOG("Failed to get volume attribute over [%s]", row->szMountPoint);
        return false;
    }
    // A row whose attribute has VOLUME_ATTR_HIDDEN set is kept only when flags include
    // VOLUME_ENUM_WITH_HIDDEN.
    return (attr & VOLUME_ATTR_HIDDEN) == 0 || (flags & VOLUME_ENUM_WITH_HIDDEN) != 0;
}

} // namespace

int CORVVolumeInfoListGetByTable(VolInfo **pList, VolumeTableRow *rows, int firstOnly, int flags)
{
    if (pList == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    VolInfoPtr batch;
    // A failure part way returns -1 and leaves *pList unchanged; the records built so far go with
    // batch.
    for (const VolumeTableRow *row = rows; row != nullptr; row = row->next) {
        VolInfoPtr info(static_cast<VolInfo *>(std::calloc(1, sizeof(VolInfo))));
        if (!info) {
            CORV_LOG("Fail to allocate. errno=%m");
            CORV_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // A dropped row's record is released with it.
        if ((row->location & VOLUME_LOC_INTERNAL_ALL) != 0 && !KeepInternalRow(row, flags)) {
            continue;
        }
        VolumePath path{};
        // A mount point that is not a supported volume path fails the whole call, not just its
        // row.
        if (CORVVolumePathParse(row->szMountPoint, &path) != 1) {
            CORV_LOG("Failed to parse volume path: %s", row->szMountPoint);
            return -1;
        }
        FS_INFO *fsInfo = nullptr;
        int found = CORVFSInfoGet(row->szMountPoint, &fsInfo);
        // Missing file system information is not fatal. The record gets fsType -1, and hasFSInfo
        // and usable stay 0 from calloc.
        if (found < 0) {
            CORV_LOG("Failed to get file system information: %s", row->szMountPoint);
        }
        info->number = path.number;
        info->kind = path.kind;
        info->container = row->container;
        corv::CopyCut(info->szMountPoint, sizeof info->szMountPoint, row->szMountPoint);
        corv::CopyCut(info->szDevice, sizeof info->szDevice, row->szDevice);
        if (found == 1 && fsInfo != nullptr) {
            info->hasFSInfo = 1;
            // usable is 1 only when the table does not mark the volume crashed and its file system
            // is not read-only or corrupt.
            info->usable = row->status != VOLUME_STATUS_CRASHED && fsInfo->status != FS_STATUS_RO_OR_CORRUPT ? 1 : 0;
            info->cbAvail = fsInfo->cbAvail;
            info->cbTotal = fsInfo->cbTotal;
            info->fsType = fsInfo->type;
        } else {
            info->fsType = -1;
        }
        CORVFSInfoFree(fsInfo);
        // Each record is pushed at the front, so batch holds the rows in reverse table order.
        info->next = batch.release();
        batch = std::move(info);
        if (firstOnly) {
            break;
        }
    }
    // The batch goes after the last node of an existing list, so earlier records stay first.
    if (*pList == nullptr) {
        *pList = batch.release();
    } else {
        VolInfo *last = *pList;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = batch.release();
    }
    return 0;
}

// Orders the list by ascending number in place and returns the new head.
VolInfo *CORVVolumeMountVolInfoSort(VolInfo *list)
{
    if (list == nullptr || list->next == nullptr) {
        return list;
    }
    // Selection sort by exchanging nodes: pLink is the link that holds the
    // node at the current position.
    VolInfo *head = list;
    // Example: for 3→5→1 the apart exchange gives 1→5→3, and at the next position the adjacent
    // exchange gives 1→3→5.
    for (VolInfo **pLink = &head; *pLink != nullptr; pLink = &(*pLink)->next) {
        VolInfo **pScan = &(*pLink)->next;
        while (*pScan != nullptr) {
            VolInfo *pos = *pLink;
            VolInfo *cand = *pScan;
            if (cand->number >= pos->number) {
                pScan = &cand->next;
                continue;
            }
            // Exchange pos and cand in the list.
            if (pos->next == cand) {
                pos->next = cand->next;
                cand->next = pos;
                *pLink = cand;
                pScan = &pos->next;
            } else {
                // For nodes that are apart, each takes the other's place and successor, and the
                // scan resumes after pos in cand's old place.
                VolInfo *afterPos = pos->next;
                VolInfo *afterCand = cand->next;
                *pLink = cand;
                cand->next = afterPos;
                *pScan = pos;
                pos->next = afterCand;
                pScan = &pos->next;
            }
        }
    }
    return head;
}

// Frees each node of a list; a null list does nothing.
void CORVVolumeMountVolInfoFree(VolInfo *list)
{
    while (list != nullptr) {
        VolInfo *next = list->next;
        std::free(list);
        list = next;
    }
}
