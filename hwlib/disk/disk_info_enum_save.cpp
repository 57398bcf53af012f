// The writer of the enumeration cache. The new cache goes to a fresh file
// beside it and replaces it only when every byte reached the disk, so that
// readers never take a short or half-written cache for the disk list.
#include "atomic_rewrite.h"
#include "corv_conventions.h"
#include "hwlib/disk_enum.h"
#include "hwlib/port.h"
#include "shared/disk_enum_cache.h"

#include <cstring>
#include <unistd.h>

namespace {

// The cache's order: system disks before the removable ones.
constexpr int kSaveOrder[] = {DISK_PORT_INTERNAL, DISK_PORT_EUNIT, DISK_PORT_CACHE,
                              DISK_PORT_SYSTEM,   DISK_PORT_USB,   DISK_PORT_ESATA};

} // namespace

int CORVDiskEnumRecordWrite(FILE *fp, const DISK_INFO *pInfo)
{
    if (fp == nullptr || pInfo == nullptr) {
        CORV_LOG("bad parameters");
        return -1;
    }
    DISK_ENUM_RECORD record;
    memset(&record, 0, sizeof record);
    record.index = pInfo->location.index;
    record.pciSlot = pInfo->location.pciSlot;
    record.container = pInfo->location.container;
    record.unit = pInfo->location.unit;
    record.partition = pInfo->location.partition;
    memcpy(record.szName, pInfo->szName, sizeof record.szName);
    memcpy(record.szPath, pInfo->szPath, sizeof record.szPath);
    memcpy(record.szModel, pInfo->szModel, sizeof record.szModel);
    record.size = pInfo->size;
    record.temperature = pInfo->temperature;
    record.logicalBlockSize = pInfo->logicalBlockSize;
    return fwrite(&record, sizeof record, 1, fp) == 1 ? 0 : -1;
}

int CORVDiskInfoEnumSave(const DISK_HIBERNATION_CHECK *pCheck)
{
    DISK_LIST *raw = nullptr;
    for (int portType : kSaveOrder) {
        if (CORVDiskInfoEnumByType(&raw, portType, pCheck) < 0) {
            CORVDiskListFree(raw);
            return -1;
        }
    }
    corv::DiskListPtr list(raw);
    corv::AtomicRewrite cache;
    if (cache.Open(corv::disk::kEnumCache) != 0) {
        CORV_LOG("fail to save enumlist, device is busy....\n");
        return -1;
    }
    for (const DISK_LIST *node = list.get(); node != nullptr && node->info != nullptr; node = node->next) {
        if (CORVDiskEnumRecordWrite(cache.Stream(), node->info) != 0) {
            CORV_LOG("fail to save enumlist, device is busy....\n");
            return -1;
        }
    }
    switch (cache.Commit(geteuid(), getegid(), 0644)) {
    case 0:
        return 0;
    case ERR_RENAME:
        syslog(LOG_WARNING, "%s:%d Failed to rename %s into %s.", CORV_SOURCE_FILE, __LINE__,
               "/tmp/enumlist_det.rewrite-XXXXXX", corv::disk::kEnumCache);
        return -1;
    default:
        CORV_LOG("fail to save enumlist, device is busy....\n");
        return -1;
    }
}
