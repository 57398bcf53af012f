/*
 * Reports 1 when any physical disk behind the given path has a sysfs device state beginning with
 * "running". It reports 0 when none does, and 0 on any failure.
 */
#include "container_ptr.h"
#include "corv_conventions.h"
#include "file_util.h"
#include "hwlib/disk.h"
#include "shared/disk_paths.h"

#include <cstdio>
#include <cstring>

int CORVDiskIsRunning(const char *szPath)
{
    if (szPath == nullptr) {
        return 0;
    }
    SzList *list = nullptr;
    if (CORVDiskDmPhysicalDisksGet(szPath, &list) != 0) {
        CORV_LOG("Failed to get physical disk list from %s\n", szPath);
        return 0;
    }
    corv::SzListPtr disks(list);
    for (int i = 0; i < disks->count; ++i) {
        char file[4096];
        snprintf(file, sizeof file, "/sys/block/%s/device/state", disks->items[i]);
        char state[64];
        // An unreadable state file ends the whole check with 0, even if a later disk would be
        // running.
        if (corv::ReadFirstLine(file, state, sizeof state, corv::LineEnd::kKeep) != corv::LineRead::kOk) {
            return 0;
        }
        // Only the first seven characters are compared, so the kept line end ("running\n") still
        // matches.
        if (std::strncmp(state, "running", 7) == 0) {
            return 1;
        }
    }
    return 0;
}
