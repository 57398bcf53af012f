// The recover patch kept for system migration on the installed system's
// partition ("/.corv/patch"): put together beside the old one and swapped in
// only once it passes the check -a makes, so the old one stays until then and
// after any failure. A SAS tool a stopped run of the same patch already
// staged is taken from there, so a retry leaves what a run never stopped
// leaves.
#include "corelib.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "file_util.h"
#include "hwlib.h"
#include "shell_command.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace staging {

constexpr const char *kRootMountPoint = "/tmpRoot";
constexpr const char *kRecoverPatchDir = "/.corv/patch";
// Where a new recover patch is put together beside the old one.
constexpr const char *kNewRecoverPatchSuffix = ".new";
// The recover patch keeps at most this many names.
constexpr int kRecoverNames = 32;

// Patch files that never go into the recover patch.
constexpr char kNeverKept[10][UPDT_PATCH_FILE_NAME_SIZE] = {
    "hda1.tgz",     "indexdb.txz",         "corvhdpack_img.txz", "checksum.corv", "Corvanta.sig",
    "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",  "configupdate",
};

// The SAS tool that a stopped run of this patch already took from it into
// the staging goes into the recover patch from there, as a run never
// stopped copies it from the patch. A tool the patch's list names that is
// neither in the patch nor staged fails the recover patch: the one in
// place stays.
bool CopyStagedSasTool(const char *szDest, FILE *list)
{
    if (Exists(kSasTool) ||
        updt::ForEachChecksumLine(kChecksumFile, kSasTool, true, [](std::string_view) { return true; }) <= 0) {
        return true;
    }
    if (CopyKeptMember(kSasTool, szDest) != 0) {
        CORV_LOG("fail to backup image files. file(%s), to path(%s)", kSasTool, szDest);
        return false;
    }
    const int error = updt::AppendInsideChecksumLines(kChecksumFile, kSasTool, list);
    if (error != 0) {
        CORV_LOG("failed to get checksum, file(%s), Error[%d]", kSasTool, error);
        return false;
    }
    return true;
}

// Copies every kept name into the new recover patch and writes its list of
// their checksum lines.
bool CopyRecoverFiles(char (*names)[UPDT_PATCH_FILE_NAME_SIZE], int count, const char *szDest)
{
    char szList[1024];
    if (!corv::FormatWhole(szList, sizeof szList, "%s/%s", szDest, kChecksumFile)) {
        CORV_LOG("failed to update recover patch checksum");
        return false;
    }
    corv::FilePtr list(fopen(szList, "wxe"));
    if (!list) {
        CORV_LOG("failed to update recover patch checksum");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // "--": a name from the patch is never an option of cp.
        if (WLIBCExecl("/bin/cp", 0xAB, "-rf", "--", names[i], szDest, nullptr) != 0) {
            CORV_LOG("fail to backup image files. file(%s), to path(%s)", names[i], szDest);
            return false;
        }
        const int error = updt::AppendInsideChecksumLines(kChecksumFile, names[i], list.get());
        if (error != 0) {
            CORV_LOG("failed to get checksum, file(%s), Error[%d]", names[i], error);
            return false;
        }
    }
    if (!CopyStagedSasTool(szDest, list.get())) {
        return false;
    }
    if (fflush(list.get()) != 0 || fsync(fileno(list.get())) != 0 || fclose(list.release()) != 0) {
        CORV_LOG("failed to update recover patch checksum");
        return false;
    }
    return true;
}

// Puts the new recover patch in the old one's place in one step where the
// file system can swap the two; the old one ends up at szNew.
bool SwapRecoverPatch(const char *szNew, const char *szDest)
{
    if (!Exists(szDest)) {
        return rename(szNew, szDest) == 0;
    }
    if (renameat2(AT_FDCWD, szNew, AT_FDCWD, szDest, RENAME_EXCHANGE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // Without the swap: the old one aside, the new one in, the old one
    // where the new one was.
    const std::string aside = std::string(szNew) + ".old";
    RemoveTree(aside.c_str());
    if (rename(szDest, aside.c_str()) != 0) {
        return false;
    }
    if (rename(szNew, szDest) != 0) {
        rename(aside.c_str(), szDest);
        return false;
    }
    return rename(aside.c_str(), szNew) == 0;
}

// Whether the system partition holds the kept files, counted before the old
// recover patch is removed.
bool RecoverPatchFits(char (*names)[UPDT_PATCH_FILE_NAME_SIZE], int count)
{
    struct statfs fs;
    if (statfs(kRootMountPoint, &fs) != 0) {
        CORV_LOG("failed to statfs %s", kRootMountPoint);
        return false;
    }
    int64_t room = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(names[i], &st) != 0) {
            CORV_LOG("can't stat file %s", names[i]);
            return false;
        }
        room -= 512 * static_cast<int64_t>(st.st_blocks);
    }
    if (room < 0) {
        CORV_LOG("not enough space.");
        return false;
    }
    return true;
}

// The new recover patch is put together beside the old one and takes its
// place only once it passes the check that -a makes; until then, and after
// any failure, the old one stays. Fails rather than throws: the caller
// unmounts the system partition after it.
bool BackupRecoverPatch()
try {
    char names[kRecoverNames][UPDT_PATCH_FILE_NAME_SIZE] = {};
    int count = 0;
    if (UPDTGetSysPatchFileNames(".", names, sizeof names, &count) != 0) {
        CORV_LOG("fail to get system patch file names");
        return false;
    }
    char szDevice[32] = {};
    if (CORVDiskSysDevicePathGet(szDevice, sizeof szDevice) < 0 || UPDTMountRootPartition(szDevice) != 0) {
        CORV_LOG("fail to mount root partition at %s", kRootMountPoint);
        return false;
    }
    char szDest[1024];
    char szNew[1024];
    snprintf(szDest, sizeof szDest, "%s%s", kRootMountPoint, kRecoverPatchDir);
    snprintf(szNew, sizeof szNew, "%s%s%s", kRootMountPoint, kRecoverPatchDir, kNewRecoverPatchSuffix);
    // A run stopped while it put its recover patch together left it beside
    // the old one, where it takes the room counted next; one stopped
    // between the two renames of a swap without RENAME_EXCHANGE left the
    // old one aside, which goes back to its name first.
    const std::string aside = std::string(szNew) + ".old";
    if (!Exists(szDest) && Exists(aside.c_str()) && rename(aside.c_str(), szDest) != 0) {
        CORV_LOG("fail to put %s back as %s [%m]", aside.c_str(), szDest);
    }
    if (Exists(szDest) && Exists(aside.c_str())) {
        RemoveTree(aside.c_str());
    }
    char szCmd[1024];
    int status = corv::FormatWhole(szCmd, sizeof szCmd, "/bin/rm -rf %s", szNew) ? UPDTShellStatus(szCmd) : -1;
    if (status != 0) {
        CORV_LOG("fail to clear corv boot folder (%s). WEXITSTATUS()=%d", szNew, status);
    }
    if (!RecoverPatchFits(names, count)) {
        CORV_LOG("not enough space for backup corv image.");
        return false;
    }
    status = corv::FormatWhole(szCmd, sizeof szCmd, "/bin/mkdir -p -m 0755 %s", szNew) ? UPDTShellStatus(szCmd) : -1;
    if (status != 0) {
        CORV_LOG("fail to create corv boot folder (%s). WEXITSTATUS()=%d", szNew, status);
        CORV_LOG("fail to make corv boot folder (%s).", szNew);
        return false;
    }
    bool ok = CopyRecoverFiles(names, count, szNew);
    if (ok && CORVBootVerifyPatch(szNew) != 0) {
        CORV_LOG("fail to verify recover patch at %s", szNew);
        ok = false;
    }
    if (ok && !SwapRecoverPatch(szNew, szDest)) {
        CORV_LOG("fail to replace %s with %s [%m]", szDest, szNew);
        ok = false;
    }
    // The old recover patch after the swap, or the new one that failed.
    RemoveTree(szNew);
    if (!ok) {
        CORV_LOG("fail to back up image to %s", szDest);
        return false;
    }
    CORV_LOG("successfully backup image for System Migration in path (%s).", szDest);
    return true;
} CORV_FAIL_ON_EXCEPTION(false)

} // namespace staging

using namespace staging;

int UPDTBackupRecoverPatch(void)
{
    const bool ok = BackupRecoverPatch();
    UPDTUmount(kRootMountPoint);
    return ok ? 0 : -1;
}

int UPDTGetSysPatchFileNames(const char *szDir, char (*rgszPathInfo)[UPDT_PATCH_FILE_NAME_SIZE], size_t cbPathInfo,
                             int *pCount)
{
    if (szDir == nullptr || rgszPathInfo == nullptr || pCount == nullptr || cbPathInfo == 0) {
        CORV_LOG("parameter cannot be NULL");
        return -1;
    }
    DIR *dir = opendir(szDir);
    if (dir == nullptr) {
        CORV_LOG("failed to open %s directory", szDir);
        return -5;
    }
    *pCount = 0;
    int result = 0;
    const struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        bool keep = false;
        if (entry->d_type == DT_REG) {
            keep = true;
            for (const auto &never : kNeverKept) {
                if (strcmp(entry->d_name, never) == 0) {
                    keep = false;
                    break;
                }
            }
        } else if (entry->d_type == DT_DIR) {
            keep = strcmp(entry->d_name, kSasTool) == 0;
        }
        if (!keep) {
            continue;
        }
        // Only whole slots count: a partial one at the end is no room.
        if ((static_cast<size_t>(*pCount) + 1) * UPDT_PATCH_FILE_NAME_SIZE > cbPathInfo) {
            CORV_LOG("not enough space for rgszPathInfo[][]");
            result = -7;
            break;
        }
        snprintf(rgszPathInfo[*pCount], UPDT_PATCH_FILE_NAME_SIZE, "%s", entry->d_name);
        ++*pCount;
    }
    closedir(dir);
    return result;
}
