/*
 * Builds a heap DISK_INFO for one disk from its path. It holds the location parsed from the path,
 * the bare name and device path without the partition, the model, the size in bytes, and the
 * logical block size unless the disk is secure-erasing. On any failure the partly built record is
 * freed by its owning pointer and *ppInfo is left as it was. Records are released with
 * CORVDiskInfoFree. The temperature variant returns the same record with the temperature added
 * outside virtual machines.
 */
#include "copy_cut.h"
#include "corelib/conf.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "file_util.h"
#include "hwlib/disk.h"
#include "malloc_ptr.h"
#include "shared/disk_paths.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The record crosses the library's boundary and is cached on disk by the
// enumeration: one layout on the appliance and on the build machine.
static_assert(sizeof(DISK_LOCATION) == 20, "five 32-bit integers");
// Moving or resizing a field fails the build here, before the cached records on disk can be
// misread.
static_assert(offsetof(DISK_INFO, szName) == 20 && offsetof(DISK_INFO, szPath) == 36 &&
                  offsetof(DISK_INFO, szModel) == 164 && offsetof(DISK_INFO, size) == 296 &&
                  offsetof(DISK_INFO, temperature) == 304 && offsetof(DISK_INFO, logicalBlockSize) == 312,
              "DISK_INFO layout");
static_assert(sizeof(DISK_INFO) == 320, "DISK_INFO size");

namespace {

using InfoPtr = corv::MallocPtr<DISK_INFO>;

bool ReadSize(const char *szName, uint64_t *pSize)
{
    char file[4096];
    snprintf(file, sizeof file, "/sys/block/%s/size", szName);
    corv::FilePtr fp(fopen(file, "r"));
    if (!fp) {
        CORV_LOG("Failed to open %s", file);
        return false;
    }
    unsigned long long sectors = 0;
    if (fscanf(fp.get(), "%llu", &sectors) != 1) {
        CORV_LOG("Failed to get size\n");
        return false;
    }
    *pSize = sectors * 512;
    return true;
}

bool ReadLogicalBlockSize(const char *szName, int32_t *pSize)
{
    char file[4096];
    snprintf(file, sizeof file, "%s/%s/%s", "/sys/block", szName, "queue/logical_block_size");
    char line[64];
    switch (corv::ReadFirstLine(file, line, sizeof line, corv::LineEnd::kKeep)) {
    case corv::LineRead::kNoFile:
        CORV_LOG("Fail to fopen [%s]. errno=%m", file);
        CORV_LOG("Fail to get disk logical block size");
        return false;
    case corv::LineRead::kNoLine:
        CORV_LOG("Fail to get disk logical block size");
        return false;
    default:
        *pSize = static_cast<int32_t>(strtol(line, nullptr, 10));
        return true;
    }
}

} // namespace

int CORVDiskInfoGet(const char *szPath, DISK_INFO **ppInfo)
try {
    if (szPath == nullptr || ppInfo == nullptr) {
        CORV_LOG("bad paramters");
        return -1;
    }
    InfoPtr info(static_cast<DISK_INFO *>(calloc(1, sizeof(DISK_INFO))));
    if (!info) {
        CORV_LOG("Failed to calloc for %s, errno=%m", szPath);
        return -1;
    }
    // The location is parsed from the path as given, partition included.
    if (CORVDiskPathParse(szPath, &info->location) != 0) {
        CORV_LOG("Failed to parse disk path %s", szPath);
        return -1;
    }
    char disk[128];
    if (CORVDiskPartitionNumRemove(szPath, disk, sizeof disk) != 0) {
        return -1;
    }
    const bool withDev = std::strncmp(disk, "/dev", 4) == 0;
    // A bare name such as "sda" gets kDevPrefix put in front; only the first four characters are
    // checked for "/dev".
    const std::string device = withDev ? disk : std::string(corv::disk::kDevPrefix) + disk;
    // The name field keeps what fits.
    corv::CopyCut(info->szName, sizeof info->szName, withDev ? corv::disk::StripDev(disk) : disk);

    // A model that can't be read leaves the field empty rather than failing the call.
    if (CORVDiskLnxDiskModelGet(device.c_str(), info->szModel, sizeof info->szModel) != 0) {
        info->szModel[0] = '\0';
    }
    if (!ReadSize(corv::disk::LastComponent(device.c_str()), &info->size)) {
        return -1;
    }
    // For a disk being secure-erased, the block size is not read and stays 0 from calloc.
    if (CORVDiskIsSecureErasing(device.c_str())) {
        info->secureErasing = 1;
    } else if (!ReadLogicalBlockSize(info->szName, &info->logicalBlockSize)) {
        return -1;
    }
    corv::CopyCut(info->szPath, sizeof info->szPath, device.c_str());
    *ppInfo = info.release();
    // Success is 1, not 0; callers test for a result below 1.
    return 1;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVDiskInfoTempGet(const char *szPath, DISK_INFO **ppInfo)
{
    if (szPath == nullptr || ppInfo == nullptr) {
        CORV_LOG("bad paramters");
        return -1;
    }
    if (CORVDiskInfoGet(szPath, ppInfo) < 1) {
        CORV_LOG("fail to get disk information");
        return -1;
    }
    // On a virtual machine the temperature stays 0 from calloc.
    if (!WLIBCConfIsVirtualMachine()) {
        (*ppInfo)->temperature = CORVDiskTemperatureGet((*ppInfo)->szPath);
    }
    return 1;
}

// The record comes from calloc, so a plain free releases it.
void CORVDiskInfoFree(DISK_INFO *pInfo)
{
    free(pInfo);
}
