// Device-mapper devices and the physical disks beneath them.
#include "container_ptr.h"
#include "corelib/conf.h"
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "exception_barrier.h"
#include "file_util.h"
#include "hwlib/disk.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The block major of "device-mapper", once "/proc/devices" has named it.
int gDmMajor = -1;

constexpr const char *kProcDevices = "/proc/devices";
// A device-mapper device's slaves appear while it assembles.
constexpr int kSlaveTries = 22;

// Looks through /proc/devices for the line naming device-mapper and caches its major in gDmMajor;
// if the file can't be opened or has no such line, gDmMajor stays -1 and a later CORVDiskIsDm
// reads the file again.
void ReadDmMajor()
{
    corv::FilePtr fp(fopen(kProcDevices, "r"));
    if (!fp) {
        CORV_LOG("fopen %s failed", kProcDevices);
        return;
    }
    char line[64];
    while (fgets(line, sizeof line, fp.get()) != nullptr) {
        int major = 0;
        char name[256];
        // Section headers carry no leading number and fail the two-field match, so only device
        // lines are compared.
        if (sscanf(line, "%d %255s\n", &major, name) == 2 && strcmp(name, "device-mapper") == 0) {
            gDmMajor = major;
            return;
        }
    }
}

// The device and the list's address are both needed; the log line names the
// one that is missing, as the maker's checks print it.
bool DeviceAndListGiven(const char *szDevice, SzList **ppslDiskList)
{
    if (szDevice == nullptr) {
        corv::ReportInvalidArgument(CORV_SOURCE_FILE, __LINE__, "(((void *)0) != szDevice)", 0);
        return false;
    }
    if (ppslDiskList == nullptr) {
        corv::ReportInvalidArgument(CORV_SOURCE_FILE, __LINE__, "(NULL != ppslDiskList)", 0);
        return false;
    }
    return true;
}

// Appends szName to the owned list through Lend, which gives WLIBCSzListPush the raw
// pointer-to-pointer; a negative push result counts as failure.
bool Push(corv::SzListPtr &list, const char *szName)
{
    return corv::Lend(list, [&](SzList **raw) { return WLIBCSzListPush(raw, szName); }) >= 0;
}

} // namespace

// Returns 1 only when the disk's /sys/block/<name>/dev holds a major:minor pair whose major is
// device-mapper's; every failure along the way reads as 0.
int CORVDiskIsDm(const char *szDevice)
{
    if (!CORV_ARG_NOT_NULL(szDevice)) {
        return 0;
    }
    char name[32];
    // CORVDevNameGet needs room for the whole path given, so a szDevice of 32 characters or more
    // is reported as not device-mapper.
    if (CORVDevNameGet(szDevice, name, sizeof name) != 0) {
        CORV_LOG("Failed to get device name of %s", szDevice);
        return 0;
    }
    char file[4096];
    snprintf(file, sizeof file, "/sys/block/%s/dev", name);
    // No regular dev file means no such block device, answered 0 without a log line.
    if (!WLIBCFileIsRegular(file)) {
        return 0;
    }
    char line[32];
    switch (corv::ReadFirstLine(file, line, sizeof line, corv::LineEnd::kKeep)) {
    case corv::LineRead::kNoFile:
        CORV_LOG("fopen %s failed", file);
        return 0;
    case corv::LineRead::kNoLine:
        CORV_LOG("Failed to read from %s", file);
        return 0;
    case corv::LineRead::kOk:
        break;
    }
    int major = 0;
    int minor = 0;
    if (sscanf(line, "%d:%d", &major, &minor) != 2) {
        CORV_LOG("content is not major:minor : %s", line);
        return 0;
    }
    // The major is read once and kept for the process; only a failed lookup leaves it to be tried
    // again.
    if (gDmMajor < 0) {
        ReadDmMajor();
    }
    return gDmMajor >= 0 && major == gDmMajor ? 1 : 0;
}

// Gives the caller a new list it then owns: the device's own name when it isn't device-mapper,
// otherwise the entries of its slaves directory. The list reaches *ppslDiskList only on success;
// on every other path SzListPtr frees it.
int CORVDiskDmSlavesGet(const char *szDevice, SzList **ppslDiskList)
try {
    if (!DeviceAndListGiven(szDevice, ppslDiskList)) {
        return -1;
    }
    corv::SzListPtr list(WLIBCSzListAlloc(512));
    if (!list) {
        CORV_LOG("Failed to alloc disk list");
        return -1;
    }
    char name[4096];
    if (CORVDevNameGet(szDevice, name, sizeof name) != 0) {
        CORV_LOG("Can't get the device name %s", szDevice);
        return -1;
    }
    if (!CORVDiskIsDm(szDevice)) {
        if (!Push(list, name)) {
            return -1;
        }
        *ppslDiskList = list.release();
        return 0;
    }
    const std::string slaves = std::string("/sys/block/") + name + "/slaves/";
    // Up to 22 looks, one second apart, so about 21 seconds of sleep in all; the slaves directory
    // vanishing at any look ends the wait at once.
    for (int attempt = 1; attempt <= kSlaveTries; ++attempt) {
        if (attempt > 1) {
            CORVPlatformSleep(1);
        }
        if (!WLIBCFileCheckDir(slaves.c_str())) {
            CORV_LOG("slave path is not existed: %s", slaves.c_str());
            return -1;
        }
        // Each look starts afresh: what an earlier one saw is stale.
        WLIBCSzListClear(list.get());
        const int count =
            corv::Lend(list, [&](SzList **raw) { return WLIBCFileEnumDir(slaves.c_str(), nullptr, raw, FILE_ENUM_DIR); });
        // One or two slaves are taken as a finished assembly; zero, a negative enumeration result,
        // or three or more entries cause another look.
        if (count == 1 || count == 2) {
            *ppslDiskList = list.release();
            return 0;
        }
    }
    CORV_LOG("Failed to opendir %s", slaves.c_str());
    return -1;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVDiskDmDiskNameGet(const char *szDevice, char *szDiskName, int cbDiskName)
{
    if (szDevice == nullptr) {
        corv::ReportInvalidArgument(CORV_SOURCE_FILE, __LINE__, "(((void *)0) != szDevice)", 0);
        return -1;
    }
    if (szDiskName == nullptr) {
        corv::ReportInvalidArgument(CORV_SOURCE_FILE, __LINE__, "(((void *)0) != szDiskName)", 0);
        return -1;
    }
    if (cbDiskName <= 0) {
        corv::ReportInvalidArgument(CORV_SOURCE_FILE, __LINE__, "(0 < cbDiskName)", cbDiskName);
        return -1;
    }
    // Without multipath support the disk name is the device's own name; with it, the first entry
    // of the slaves list is taken.
    if (!WLIBCConfSupportMultipath()) {
        if (CORVDevNameGet(szDevice, szDiskName, cbDiskName) != 0) {
            CORV_LOG("Can't get the device name %s", szDevice);
            return -1;
        }
        return 0;
    }
    SzList *raw = nullptr;
    if (CORVDiskDmSlavesGet(szDevice, &raw) != 0) {
        CORV_LOG("Failed to disk list from multipath device %s", szDevice);
        return -1;
    }
    corv::SzListPtr disks(raw);
    // items[0] exists because CORVDiskDmSlavesGet succeeds only after pushing one name or counting
    // one or two slaves; the name is cut to fit cbDiskName.
    snprintf(szDiskName, static_cast<size_t>(cbDiskName), "%s", disks->items[0]);
    return 0;
}

int CORVDiskDmPhysicalDisksGet(const char *szDevice, SzList **ppslDiskList)
{
    if (!DeviceAndListGiven(szDevice, ppslDiskList)) {
        return -1;
    }
    // With multipath support the slaves lookup allocates and fills the list itself; otherwise the
    // list holds just the device's disk name.
    if (WLIBCConfSupportMultipath()) {
        return CORVDiskDmSlavesGet(szDevice, ppslDiskList);
    }
    char name[4096];
    if (CORVDevNameGet(szDevice, name, sizeof name) != 0) {
        CORV_LOG("Can't get the device name %s", szDevice);
        return -1;
    }
    corv::SzListPtr list(WLIBCSzListAlloc(512));
    if (!list || !Push(list, name)) {
        CORV_LOG("Failed to alloc disk list");
        // A failed allocation and a failed push are both reported as out of memory.
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    *ppslDiskList = list.release();
    return 0;
}
