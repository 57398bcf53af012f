// The maker's own drives among the data disks, and its bundle SSDs.
#include "corv_conventions.h"
#include "hwlib/disk_enum.h"
#include "hwlib/drive_bundle.h"

namespace {

// Keeps a disk only when the question answers 1.
int KeepOnlyYes(const DISK_LIST *node, int (*question)(const char *), const char *szWhat)
{
    // A missing node or info gets 1, the same answer as a disk the question does not confirm.
    if (node == nullptr || node->info == nullptr) {
        return 1;
    }
    const int answer = question(node->info->szPath);
    // A failing check is logged and then treated like a no.
    if (answer < 0) {
        CORV_LOG("Failed to check if %s is %s", node->info->szPath, szWhat);
    }
    return answer == 1 ? 0 : 1;
}

} // namespace

int DriveBundleDriveFilter(const DISK_LIST *node)
{
    return KeepOnlyYes(node, CORVDiskIsCorvanta, "bundle drive");
}

int DriveBundleSsdFilter(const DISK_LIST *node)
{
    return KeepOnlyYes(node, CORVSsdBundleIsBundleSsd, "bundle ssd");
}

int CORVDriveBundleDiskEnum(DISK_LIST **ppList, int type)
{
    if (ppList == nullptr) {
        CORV_LOG("Invalid input arguments");
        return -1;
    }
    // Expansion units, cache and system disks are enumerated with the internal ones; the later
    // filters narrow them.
    int32_t containers = DISK_CONTAINER_INTERNAL | DISK_CONTAINER_EUNIT | DISK_CONTAINER_CACHE | DISK_CONTAINER_SYSTEM;
    DISK_ENUM_FILTER filter = {&containers};
    DISK_LIST *list = nullptr;
    const int count = CORVDiskInfoEnum(&filter, &list);
    if (count < 0) {
        CORV_LOG("Failed to enum all disk");
        return count;
    }
    // An empty result is freed and reported as 0, leaving *ppList untouched.
    if (count == 0) {
        CORVDiskListFree(list);
        return 0;
    }
    // The system-disk filter runs first; the bundle filter for the type runs only while disks
    // remain, and any other type gets the system-disk filter alone.
    int kept = CORVDiskListFilter(&list, CORVDiskListSysdFilter);
    if (kept > 0 && type == DRIVE_BUNDLE_TYPE_SSD) {
        kept = CORVDiskListFilter(&list, DriveBundleSsdFilter);
    } else if (kept > 0 && type == DRIVE_BUNDLE_TYPE_DRIVE) {
        kept = CORVDiskListFilter(&list, DriveBundleDriveFilter);
    }
    // A negative filter result is also reported as 0, with the list freed and *ppList untouched.
    if (kept <= 0) {
        CORVDiskListFree(list);
        return 0;
    }
    *ppList = list;
    return kept;
}

int CORVDriveBundleDriveEnum(DISK_LIST **ppList)
{
    return CORVDriveBundleDiskEnum(ppList, DRIVE_BUNDLE_TYPE_DRIVE);
}

int CORVDriveBundleSsdEnum(DISK_LIST **ppList)
{
    return CORVDriveBundleDiskEnum(ppList, DRIVE_BUNDLE_TYPE_SSD);
}
