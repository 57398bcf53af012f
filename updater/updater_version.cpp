// The version records of the installed system and of a patch, and the rules
// that decide whether the patch may be applied.
#include "corelib.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "exception_barrier.h"
#include "hwlib.h"
#include "system_files.h"
#include "updater.h"
#include "updater_held_dir.h"

#include <cinttypes>
#include <climits>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Mount point for the disk's installed system during a network install, used by the last rule of
// CheckPackageSize and unmounted when that function returns.
constexpr const char *kRootMountPoint = "/tmpRoot";
// Margin of 10240 KB added to the patch's extract size before it is compared with the system
// partition, so the partition must hold the extracted patch plus this much.
constexpr int64_t kSpareKB = 10240;
// Only the first 128 characters of the two unique strings are compared, which matches the 129-byte
// buffers (128 characters and a terminator).
constexpr int kUniqueCompareLength = 128;
// Installed builds up to and including this one also need room on a data volume (see
// CheckVolumeSpace).
constexpr int kLastBuildNeedingVolumeRoom = 7277;
// Installed builds up to and including this one cannot take the patch directly unless it is a
// network install; the user is told which release to install first.
constexpr int kLastBuildNeedingIntermediate = 7320;

// A key's value into buf: > 1 read, 1 present but empty, 0 absent, -1
// unreadable (also a value longer than the buffer).
int ReadKey(const char *szFile, const char *szKey, char *buf, int size)
{
    // Cleared before the read. The product-version reads accept an absent key (result 0) without
    // clearing the buffer themselves, so they rely on this to start from an empty string.
    buf[0] = '\0';
    return WLIBCFileGetKeyValue(szFile, szKey, buf, size, 0);
}

// A value of the patch that the rules need: an empty one ('key=""') counts
// as missing, or it would pass as the number 0 or as no model at all.
bool ReadValue(const char *szFile, const char *szKey, char *buf, int size)
{
    // Only a result above 1, a non-empty value, counts as read.
    return ReadKey(szFile, szKey, buf, size) > 1;
}

// A key of the installed system's record: present, empty or not. An empty
// number reads as 0, and a record that 0 makes bad is refused as bad; an
// empty model identifier is a model of its own, which no patch's matches.
bool ReadInstalledValue(const char *szFile, const char *szKey, char *buf, int size)
{
    // Unlike ReadValue, a present but empty key (result 1) is accepted.
    return ReadKey(szFile, szKey, buf, size) >= 1;
}

// Base 10, saturated to 32 bits so that every target reads the same number.
int32_t ToInt32(const char *sz)
{
    // No end check: empty or non-numeric text reads as 0 and trailing text is dropped, so "12x"
    // gives 12. Example: "99999999999" saturates to INT32_MAX.
    long long value = strtoll(sz, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

int32_t CombinedVersion(int32_t major, int32_t minor)
{
    // Major times 100 plus the last two digits of minor, computed in 64 bits. Examples: 6 and 2
    // give 602; 6 and 123 give 623.
    return static_cast<int32_t>(static_cast<int64_t>(major) * 100 + minor % 100);
}

bool IsBadRecord(int32_t buildNumber, int32_t version)
{
    // Build number 0 or a combined version of 99 or less marks the record bad. Major 0 with minor
    // 99 gives 99, which is bad; major 1 with minor 0 gives 100, which passes here but is refused
    // by UPDTCheckVersion.
    return buildNumber == 0 || version <= 99;
}

// The patch's VERSION must be a non-empty regular file its owner can read.
bool IsReadableVersionFile(const char *szPath)
{
    struct stat st;
    // The mask keeps the file-type bits and the owner-read bit; 0x8100 requires a regular file
    // (S_IFREG) with the owner-read bit set.
    return stat(szPath, &st) == 0 && st.st_size > 0 && (st.st_mode & 0xF100) == 0x8100;
}

void WriteSentence(const char *szSentence)
{
    // A failure to store the sentence is only logged, with the library's error code, file and
    // line. The check that wanted the sentence still fails with its own error.
    if (UPDTExtraMessageSet(szSentence) != 0) {
        CORV_LOG("Failed to WLIBCFileSetKeyValue[0x%04X %s:%d]", WLIBCErrCodeGet(),
                 corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
    }
}

const char *IntermediateRelease(int32_t version, int32_t buildNumber)
{
    // Thresholds on the combined version are tried in order. For example, 402 (4.2) gets the 4.3
    // sentence and 500 (5.0) falls through to the build-number rule.
    if (version <= 200) {
        return "Please upgrade to ZNM 2.1 first.";
    }
    if (version <= 402) {
        return "Please upgrade to ZNM 4.3 first.";
    }
    if (version <= 499) {
        return "Please upgrade to ZNM 5.0 first.";
    }
    // Reached only for versions of 500 and up. Build 5564 gets the 5.2-5565 sentence; build 5565
    // through 7320 gets the last one.
    if (buildNumber <= 5564) {
        return "Please upgrade to ZNM 5.2-5565 first.";
    }
    return "Please upgrade to ZNM 6.0-7321 first.";
}

bool SameUnique(const char *szSys, const char *szPatch)
{
    // The comparison ignores case and stops after kUniqueCompareLength characters. On a mismatch
    // both values are logged.
    if (strncasecmp(szSys, szPatch, kUniqueCompareLength) != 0) {
        CORV_LOG("Org Unique = [%s], New Unique=[%s]", szSys, szPatch);
        return false;
    }
    return true;
}

} // namespace

// Reads unique and os_name from the board configuration under szRoot, then the version keys under
// szRoot. pInfo is written only after every required read succeeds. Null arguments return -1
// without touching *pError; every other failure sets it.
int UPDTGetSysVerInfo(const char *szRoot, SYSVERINFO *pInfo, int *pError)
{
    if (szRoot == nullptr || pInfo == nullptr || pError == nullptr) {
        CORV_LOG("bad parameters");
        return -1;
    }
    char szPath[128];
    snprintf(szPath, sizeof szPath, "%s/%s", szRoot, corv::kBoardConf);
    char szUnique[129];
    // An empty installed unique is accepted; it matches only a patch unique that compares equal to
    // it.
    if (!ReadInstalledValue(szPath, "unique", szUnique, sizeof szUnique)) {
        CORV_LOG("fail to read company in %s", szPath);
        *pError = UPDT_ERR_SYS_UNIQUE;
        return -1;
    }
    char szOsName[9];
    // A missing or empty os_name, or one longer than 8 characters (which the read rejects), falls
    // back to "ZNM".
    if (!ReadValue(szPath, "os_name", szOsName, sizeof szOsName)) {
        snprintf(szOsName, sizeof szOsName, "%s", "ZNM");
    }

    snprintf(szPath, sizeof szPath, "%s/%s", szRoot, corv::kVersionFile);
    // These sizes bound each value: a major version longer than 4 digits fails the read below and
    // yields UPDT_ERR_SYS_VERSION.
    char szMajor[5];
    char szMinor[5];
    char szBuildPhase[17];
    char szProductVersion[33];
    char szBuildNumber[9];
    if (!ReadInstalledValue(szPath, "majorversion", szMajor, sizeof szMajor)) {
        CORV_LOG("fail to read major version in %s", szPath);
        *pError = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    if (!ReadInstalledValue(szPath, "minorversion", szMinor, sizeof szMinor)) {
        CORV_LOG("fail to read minor version in %s", szPath);
        *pError = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    if (!ReadInstalledValue(szPath, "buildphase", szBuildPhase, sizeof szBuildPhase)) {
        CORV_LOG("fail to read buildphase in %s", szPath);
        *pError = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    // The product version is optional. An absent key leaves the buffer empty; only an unreadable
    // value is logged, and the buffer is cleared.
    if (ReadKey(szPath, "productversion", szProductVersion, sizeof szProductVersion) < 0) {
        CORV_LOG("fail to read porduct version in %s", szPath);
        szProductVersion[0] = '\0';
    }
    if (!ReadInstalledValue(szPath, "buildnumber", szBuildNumber, sizeof szBuildNumber)) {
        CORV_LOG("fail to read buildnumber in %s", szPath);
        *pError = UPDT_ERR_SYS_VERSION;
        return -1;
    }

    pInfo->majorVersion = ToInt32(szMajor);
    pInfo->minorVersion = ToInt32(szMinor);
    pInfo->version = CombinedVersion(pInfo->majorVersion, pInfo->minorVersion);
    pInfo->buildNumber = ToInt32(szBuildNumber);
    pInfo->buildPhase = ToInt32(szBuildPhase);
    snprintf(pInfo->szProductVersion, sizeof pInfo->szProductVersion, "%s", szProductVersion);
    snprintf(pInfo->szUnique, sizeof pInfo->szUnique, "%s", szUnique);
    snprintf(pInfo->szOsName, sizeof pInfo->szOsName, "%s", szOsName);
    // Checked after pInfo is filled, so on this failure pInfo still holds the bad record's values.
    if (IsBadRecord(pInfo->buildNumber, pInfo->version)) {
        CORV_LOG("bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, szBuildNumber, szMajor,
                 szMinor);
        *pError = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    return 0;
}

// Parses the patch's VERSION file in szDir. Every key except productversion must be non-empty, and
// the first missing key ends the read. pInfo is written only when all keys are read.
int UPDTGetPatchVerInfo(const char *szDir, PATCHVERINFO *pInfo, int *pError)
try {
    if (szDir == nullptr || pInfo == nullptr || pError == nullptr) {
        CORV_LOG("bad parameters");
        return -1;
    }
    char szPath[512];
    snprintf(szPath, sizeof szPath, "%s/%s", szDir, "VERSION");
    // The stat check rejects a missing, empty or owner-unreadable file before any key is read.
    if (!IsReadableVersionFile(szPath)) {
        CORV_LOG("the file [%s]", UPDTShownName(szPath).c_str());
        *pError = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    char szUnique[129];
    // Unique is read first and has its own error code, UPDT_ERR_PATCH_UNIQUE; every later failure
    // gives UPDT_ERR_PATCH_VERSION.
    if (!ReadValue(szPath, "unique", szUnique, sizeof szUnique)) {
        *pError = UPDT_ERR_PATCH_UNIQUE;
        return -1;
    }
    char szMajor[5];
    char szMinor[5];
    char szBuildPhase[17];
    char szProductVersion[33];
    char szBuildNumber[9];
    char szSizes[4][128];
    // Table of required keys, read in the order listed. Each entry names its buffer and size and
    // the message logged when its read fails.
    struct Required {
        const char *key;
        char *buf;
        int size;
        const char *failure;
    } const required[] = {
        {"majorversion", szMajor, sizeof szMajor, "Fail to read new major version"},
        {"minorversion", szMinor, sizeof szMinor, "Fail to read new minor version"},
        {"buildphase", szBuildPhase, sizeof szBuildPhase, "Fail to read new build phase"},
        {"buildnumber", szBuildNumber, sizeof szBuildNumber, "Fail to read new build number"},
        {"extractsize", szSizes[0], sizeof szSizes[0], "Fail to get patch size"},
        {"packageextractsize", szSizes[1], sizeof szSizes[1], "Fail to get package size"},
        {"indexdbextractsize", szSizes[2], sizeof szSizes[2], "Fail to get indexdb size"},
        {"corvhdpackimgextractsize", szSizes[3], sizeof szSizes[3], "Fail to get corvhdpack size"},
    };
    for (const Required &key : required) {
        // The product version is optional and read between build phase and
        // build number.
        if (key.buf == szBuildNumber &&
            ReadKey(szPath, "productversion", szProductVersion, sizeof szProductVersion) < 0) {
            // A product version that cannot be read is logged and cleared; it does not stop the
            // read.
            CORV_LOG("Fail to read new product version");
            szProductVersion[0] = '\0';
        }
        if (!ReadValue(szPath, key.key, key.buf, key.size)) {
            CORV_LOG("%s", key.failure);
            *pError = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
    }

    snprintf(pInfo->szUnique, sizeof pInfo->szUnique, "%s", szUnique);
    snprintf(pInfo->szProductVersion, sizeof pInfo->szProductVersion, "%s", szProductVersion);
    pInfo->majorVersion = ToInt32(szMajor);
    pInfo->minorVersion = ToInt32(szMinor);
    pInfo->buildPhase = ToInt32(szBuildPhase);
    pInfo->buildNumber = ToInt32(szBuildNumber);
    pInfo->version = CombinedVersion(pInfo->majorVersion, pInfo->minorVersion);
    // The sizes are not saturated to 32 bits; the space checks below read them as KB.
    pInfo->extractSize = strtoll(szSizes[0], nullptr, 10);
    pInfo->packageExtractSize = strtoll(szSizes[1], nullptr, 10);
    pInfo->indexdbExtractSize = strtoll(szSizes[2], nullptr, 10);
    pInfo->hdpackImgExtractSize = strtoll(szSizes[3], nullptr, 10);
    if (IsBadRecord(pInfo->buildNumber, pInfo->version)) {
        CORV_LOG("bad buildnumber or version of patch in [%s]: %s, %s, %s", UPDTShownName(szPath).c_str(),
                 szBuildNumber, szMajor, szMinor);
        *pError = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTCheckVersion(const SYSVERINFO *pSys, const PATCHVERINFO *pPatch, int isNetInstall, int isDiskCheck,
                     int *pError)
{
    if (pSys == nullptr || pPatch == nullptr || pError == nullptr) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // A major version of 1 or less on either side is refused before any build comparison.
    if (pSys->majorVersion <= 1 || pPatch->majorVersion <= 1) {
        CORV_LOG("orgMajorVersion=%d, patch version: %d", pSys->majorVersion, pPatch->majorVersion);
        *pError = UPDT_ERR_MAJOR_VERSION;
        return -1;
    }
    // Network installs skip the intermediate-release rule. Installed build 7320 is refused and
    // given a sentence; 7321 passes.
    if (!isNetInstall && pSys->buildNumber <= kLastBuildNeedingIntermediate) {
        CORV_LOG("orgZNMVersion=%d", pSys->version);
        WriteSentence(IntermediateRelease(pSys->version, pSys->buildNumber));
        *pError = UPDT_ERR_MIN_VERSION;
        return -1;
    }
    CORV_LOG("orgBuildNumber = %d, newBuildNumber=%d", pSys->buildNumber, pPatch->buildNumber);
    // A fresh install may put the same build back; an update must move on.
    const bool refused = (isNetInstall || isDiskCheck) ? pPatch->buildNumber < pSys->buildNumber
                                                       : pPatch->buildNumber <= pSys->buildNumber;
    if (refused) {
        *pError = UPDT_ERR_BUILD;
        return -1;
    }
    char szLine[1024];
    // With an installed product version the line names it; without one it prints the four
    // installed numbers as major.minor.phase.build.
    if (pSys->szProductVersion[0] != '\0') {
        snprintf(szLine, sizeof szLine, "Upgrade from version %s.%d to version %s.%d", pSys->szProductVersion,
                 pSys->buildNumber, pPatch->szProductVersion, pPatch->buildNumber);
    } else {
        snprintf(szLine, sizeof szLine, "Upgrade from version %d.%d.%d.%d to version %s.%d", pSys->majorVersion,
                 pSys->minorVersion, pSys->buildPhase, pSys->buildNumber, pPatch->szProductVersion,
                 pPatch->buildNumber);
    }
    // The log line is written only when every rule passes. A network install that also checks the
    // disk can therefore write two lines.
    UPDTLogWrite(szLine);
    return 0;
}

// Reports 1 only when the data partition (7 on the regional edition, 3 otherwise) starts beyond
// sector 1333331 and the given sector count is one of the two listed sizes. A failed partition
// query gives 0.
int UPDTIsSysPartitionResizable(uint64_t sectors)
{
    const int dataPartition = WLIBCConfIsRegionalEdition() ? 7 : 3;
    uint64_t start = 0;
    int id = 0;
    if (RCPartitionConfigs(dataPartition, "/dev/sda", &start, &id) < 0) {
        CORV_LOG("RCPartitionConfigs(/dev/sda%d) failed", dataPartition);
        return 0;
    }
    if (start <= 1333331) {
        CORV_LOG("System Partition is not resizeable. (%" PRIu64 ")", start);
        return 0;
    }
    // The two older system-partition sizes, enlarged at the next boot.
    return (sectors == 273042 || sectors == 530082) ? 1 : 0;
}

// Returns 1 when needKB plus kSpareKB fits the system partition, and 0 otherwise or when the
// partition's size cannot be read.
int UPDTCheckSysPartitionSpace(int64_t needKB)
{
    uint64_t sizeKB = 0;
    if (WLIBCConfSupportRaid()) {
        const char *szDevice = "/dev/md0";
        uint64_t bytes = 0;
        int result = CORVPlatformBlockDeviceSize(szDevice, &bytes);
        // -1 means the device could not be opened; any other nonzero result means its size query
        // failed.
        if (result == -1) {
            CORV_LOG("Failed to open [%s]", szDevice);
            return 0;
        }
        if (result != 0) {
            CORV_LOG("Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        sizeKB = bytes / 1024;
    } else {
        const int sysPartition = WLIBCConfIsRegionalEdition() ? 5 : 1;
        uint64_t start = 0;
        int id = 0;
        const int64_t sectors = RCPartitionConfigs(sysPartition, "/dev/sda", &start, &id);
        if (sectors < 0) {
            CORV_LOG("RCPartitionConfigs(/dev/sda%d) failed", sysPartition);
            return 0;
        }
        const auto length = static_cast<uint64_t>(sectors);
        // The sector count halves to KB (512-byte sectors). A resizable partition counts as 361431
        // KB: 530082 sectors would give 265041 KB but is counted as 361431.
        sizeKB = UPDTIsSysPartitionResizable(length) ? 361431 : length / 2;
    }
    // A size from the patch near the type's limit must not wrap to "enough".
    const int64_t wantedKB = needKB > INT64_MAX - kSpareKB ? INT64_MAX : needKB + kSpareKB;
    if (wantedKB <= static_cast<int64_t>(sizeKB)) {
        return 1;
    }
    CORV_LOG("System Partition is not sufficient. (%" PRIu64 " < %" PRId64 ")", sizeKB, wantedKB);
    return 0;
}

namespace {

struct ListFree {
    void operator()(SzList *list) const { WLIBCSzListFree(list); }
};

// On older installed builds the packages are unpacked on a data volume: some
// internal volume mounted read-write needs room for twice their size. With
// no internal volume at all there is nothing to check.
bool CheckVolumeSpace(const PATCHVERINFO &patch)
{
    static constexpr const char *kName = "CheckPackageSize";
    const int64_t size = patch.packageExtractSize;
    // Twice the package size, saturated at both ends: 300000 KB needs 600000 KB.
    const int64_t needKB = size > INT64_MAX / 2 ? INT64_MAX : size < INT64_MIN / 2 ? INT64_MIN : 2 * size;
    bool passed = false;
    // If the list cannot be allocated, passed stays false and the check fails.
    std::unique_ptr<SzList, ListFree> list(WLIBCSzListAlloc(1024));
    if (list) {
        // Handed over as a raw pointer by address and taken back afterwards, so whatever list the
        // call leaves in raw is the one freed.
        SzList *raw = list.release();
        const FSPathFilter filter{"/volume", FS_PATH_RW};
        const int enumerated = CORVFSPathEnum(&filter, &raw);
        list.reset(raw);
        if (enumerated < 0) {
            CORV_LOG("Failed to enumerate file system path, errno=%d \n", WLIBCErrCodeGet());
        } else {
            const int count = list->count;
            int external = 0;
            // The loop stops at the first internal volume with room.
            for (int i = 0; i < count && !passed; ++i) {
                const char *szMountPoint = WLIBCSzListGet(list.get(), i);
                VolumePath path{};
                // A mount point that does not parse, or parses to a kind other than 1, is counted
                // as external.
                if (CORVVolumePathParse(szMountPoint, &path) != 1 || path.kind != 1) {
                    ++external;
                    continue;
                }
                const auto availKB = static_cast<int64_t>(CORVFSGetFSAvailSize(szMountPoint) / 1024);
                // Available space must be strictly greater than the need; equal space is not
                // enough.
                if (availKB > needKB) {
                    passed = true;
                    if (external != count) {
                        CORV_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", kName, count,
                                 external);
                    }
                }
            }
            // Every mount point was external (or there were none), so there is nothing to check
            // and the rule passes.
            if (!passed && external == count) {
                passed = true;
            } else if (!passed) {
                CORV_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", kName, count, external);
                char szSentence[256];
                // The MB figure rounds up by integer division plus one: 600000 KB gives 585 + 1,
                // shown as 586.00 MB.
                snprintf(szSentence, sizeof szSentence,
                         "Insufficient capacity for update. Please make sure the volume has at least %.2f MB "
                         "available.",
                         static_cast<double>(needKB / 1024 + 1));
                WriteSentence(szSentence);
            }
        }
    }
    CORV_LOG("%s, err=%d", kName, passed ? 0 : -1);
    return passed;
}

} // namespace

// Runs the rules in this order: patch record, system partition room, installed record, version
// rules, unique match, and data-volume room for old builds. A network install then checks the
// disk's own system with the disk-check rule. Returns 0 or the first failing UPDT_ERR code.
int CheckPackageSize(int isNetInstall, PATCHVERINFO *pPatch)
{
    if (pPatch == nullptr) {
        CORV_LOG("bad parameters");
        return UPDT_ERR_PATCH_VERSION;
    }
    // During a network install the disk's system is mounted for the last rule;
    // it is unmounted whichever rule ends the checks.
    struct RootUnmount {
        bool active;
        // Runs on every return after this point, including those before the mount, so a network
        // install always attempts the unmount.
        ~RootUnmount()
        {
            if (active) {
                UPDTUmount(kRootMountPoint);
            }
        }
    } unmount{isNetInstall != 0};

    // Zeroed first, so a failed read leaves the caller an all-zero record.
    memset(pPatch, 0, sizeof *pPatch);
    int error = 0;
    if (UPDTGetPatchVerInfo(gszPatchDir, pPatch, &error) != 0) {
        return error;
    }
    if (!UPDTCheckSysPartitionSpace(pPatch->extractSize)) {
        WriteSentence("System volume is insufficient to extract upgrade patch, please backup all files and "
                      "restore to factory default.");
        return UPDT_ERR_SPACE;
    }
    SYSVERINFO sys{};
    // The installed record is read from the running root.
    if (UPDTGetSysVerInfo("/", &sys, &error) != 0) {
        return error;
    }
    if (UPDTCheckVersion(&sys, pPatch, isNetInstall, 0, &error) != 0) {
        return error;
    }
    if (!SameUnique(sys.szUnique, pPatch->szUnique)) {
        return UPDT_ERR_UNIQUE_DIFFERS;
    }
    if (sys.buildNumber <= kLastBuildNeedingVolumeRoom && !CheckVolumeSpace(*pPatch)) {
        return UPDT_ERR_SPACE;
    }
    if (isNetInstall) {
        char szDevPath[32] = {};
        // The mount is tried only when the disk's system device path is found. A failure of either
        // step ends the check with UPDT_ERR_MOUNT_ROOT.
        if (CORVDiskSysDevicePathGet(szDevPath, sizeof szDevPath) != 0 || UPDTMountRootPartition(szDevPath) != 0) {
            CORV_LOG("fail to mount root partition at %s", kRootMountPoint);
            return UPDT_ERR_MOUNT_ROOT;
        }
        SYSVERINFO disk{};
        int diskError = 0;
        // If the disk's record cannot be read, the disk check is skipped and the install goes on.
        // Its error is not reported.
        if (UPDTGetSysVerInfo(kRootMountPoint, &disk, &diskError) == 0 &&
            UPDTCheckVersion(&disk, pPatch, isNetInstall, 1, &error) != 0) {
            return error;
        }
    }
    return 0;
}

// Checks only that the patch's unique matches the installed one. Any failure along the way,
// including an unreadable record, gives UPDT_ERR_UNIQUE_DIFFERS.
int UPDTCheckSmallUpdateUnique(void)
try {
    SYSVERINFO sys{};
    int error = 0;
    char szPath[4096];
    char szUnique[129] = {};
    bool passed = false;
    if (UPDTGetSysVerInfo("/", &sys, &error) == 0) {
        snprintf(szPath, sizeof szPath, "%s/%s", gszPatchDir, "VERSION");
        if (!IsReadableVersionFile(szPath)) {
            CORV_LOG("the file [%s] is not exist", UPDTShownName(szPath).c_str());
        } else if (!ReadValue(szPath, "unique", szUnique, sizeof szUnique)) {
            CORV_LOG("Fail to Read Patch Unique");
        } else {
            passed = SameUnique(sys.szUnique, szUnique);
        }
    }
    if (!passed) {
        CORV_LOG("fail to analyze smallupdate Unique");
        return UPDT_ERR_UNIQUE_DIFFERS;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(UPDT_ERR_UNIQUE_DIFFERS)

namespace {

// The value of one dotted component: its number, or a pre-release word.
long long ComponentValue(const char *sz)
{
    // A nonzero leading number wins, so "2rc" is 2. Otherwise the pre-release words rank below 0,
    // and any other text is 0: "1.0.rc" sorts before "1.0.0".
    long long value = strtoll(sz, nullptr, 10);
    if (value != 0) {
        return value;
    }
    if (strcasecmp(sz, "alpha") == 0) {
        return -30;
    }
    if (strcasecmp(sz, "beta") == 0) {
        return -20;
    }
    if (strcasecmp(sz, "rc") == 0) {
        return -10;
    }
    return 0;
}

struct Component {
    long long value;
    bool endedByDot;
    // Points past the dot, or at the terminator when there was no dot.
    char *next; // the text after the dot
};

// Cuts the component at p out of its buffer.
Component NextComponent(char *p)
{
    // Writes a terminator over the dot, changing the buffer in place; this is why the compare
    // works on copies.
    char *dot = strchr(p, '.');
    if (dot != nullptr) {
        *dot = '\0';
    }
    Component c{ComponentValue(p), dot != nullptr, dot != nullptr ? dot + 1 : p + strlen(p)};
    return c;
}

} // namespace

// Returns 1, -1 or 0. A null argument gives 0, and an empty string sorts before any non-empty one.
int UPDTCompareVersionString(const char *szA, const char *szB)
{
    if (szA == nullptr || szB == nullptr) {
        return 0;
    }
    if (szA[0] == '\0' && szB[0] != '\0') {
        return -1;
    }
    if (szA[0] != '\0' && szB[0] == '\0') {
        return 1;
    }
    char a[32] = {};
    char b[32] = {};
    // Copies at most 31 characters, so longer strings compare on their first 31 only.
    strncpy(a, szA, sizeof a - 1);
    strncpy(b, szB, sizeof b - 1);
    char *pa = a;
    char *pb = b;
    for (;;) {
        const Component ca = NextComponent(pa);
        const Component cb = NextComponent(pb);
        if (ca.value != cb.value) {
            return ca.value > cb.value ? 1 : -1;
        }
        // A side goes on only when a dot is followed by more text; "1.2." does not go on.
        const bool aGoesOn = ca.endedByDot && *ca.next != '\0';
        const bool bGoesOn = cb.endedByDot && *cb.next != '\0';
        if (aGoesOn && bGoesOn) {
            pa = ca.next;
            pb = cb.next;
        } else if (aGoesOn) {
            // Example: "1.2.1" against "1.2" gives 1.
            return 1;
        } else if (bGoesOn) {
            if (!ca.endedByDot) {
                // Example: "1.2" against "1.2.0" gives -1, even though the extra component is 0.
                return -1;
            }
            // "1.2." against "1.2.x": a's trailing dot stands for an empty,
            // zero component.
            pa = ca.next;
            pb = cb.next;
        } else {
            // Example: "1.2." against "1.2" compares equal, since neither side goes on.
            return 0;
        }
    }
}
