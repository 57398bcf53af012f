// The boot images on a file-system boot partition: plan, back up, install
// with a rebuilt "checksum.corv", and restore after a later failure. The
// partition is mounted at "/tmp/bootmnt" by the update flow; the current
// directory is the patch directory.
#include "corelib.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_payload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kChecksumFile = "checksum.corv";
constexpr size_t kCmdSize = 4096;

std::string Quoted(const char *szWord)
{
    return corv::ShellQuote(szWord != nullptr ? szWord : "");
}

// Allocated size of a file, as the partition accounts for it.
uint32_t AllocatedBytes(const struct stat &st)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_blocks) * 512u);
}

// Appends the patch's checksum lines of one image to the list in "/tmp",
// which is created afresh and never through a planted link.
bool AppendImageLines(const char *szList, const char *szImage)
{
    corv::UniqueFd fd(open(szList, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const int lines = updt::ForEachChecksumLine(kChecksumFile, szImage, false, [&](std::string_view line) {
        std::string text(line);
        if (text.empty() || text.back() != '\n') {
            text += '\n';
        }
        return write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    });
    return lines > 0;
}

bool ValidEntries(const PATCHINFO *pEntries, int cEntries)
{
    return cEntries >= 0 && (cEntries == 0 || pEntries != nullptr);
}

} // namespace

int CORVBootInitPatch(PATCHINFO *pEntries, int cEntries)
{
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    for (int i = 0; i < cEntries; ++i) {
        PATCHINFO &entry = pEntries[i];
        struct stat st;
        // The image as the patch check took it; none taken counts as absent.
        const std::string source = UPDTImageSource(entry.file);
        if (!source.empty() && stat(source.c_str(), &st) == 0) {
            entry.fneedupdate = 1;
            entry.datalen = AllocatedBytes(st);
            continue;
        }
        if (!source.empty() && errno != ENOENT) {
            CORV_LOG_FUNC("failed to stat file %s", entry.file);
            return -1;
        }
        entry.fneedupdate = 0;
        if (entry.required) {
            CORV_LOG("Lake of %s for upgrade", entry.file);
            return -1;
        }
        // An optional image the patch lacks keeps the installed copy's size.
        char szInstalled[kCmdSize];
        if (!corv::FormatWhole(szInstalled, sizeof szInstalled, "%s/%s", UPDT_BOOT_MOUNT_POINT, entry.file)) {
            CORV_LOG("Failed to stat file %s", entry.file);
            return -1;
        }
        if (stat(szInstalled, &st) == 0) {
            entry.datalen = AllocatedBytes(st);
        } else if (errno == ENOENT) {
            entry.datalen = 0;
        } else {
            CORV_LOG("Failed to stat file %s", szInstalled);
            return -1;
        }
    }
    return 0;
}

int CORVBootBackupPatch(PATCHINFO *pEntries, int cEntries)
try {
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    const std::string workVolume = Quoted(gszWorkVolume);
    char szCmd[kCmdSize];
    if (!corv::FormatWhole(szCmd, sizeof szCmd, "/bin/mkdir -p %s/%s", workVolume.c_str(), UPDT_BOOT_BACKUP_DIR) ||
        UPDTShellStatus(szCmd) != 0) {
        CORV_LOG("fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1) {
            continue;
        }
        const std::string part = Quoted(entry.part);
        const bool formatted = corv::FormatWhole(szCmd, sizeof szCmd, "cp -f %s/%s %s/%s", UPDT_BOOT_MOUNT_POINT,
                                                 part.c_str(), workVolume.c_str(), UPDT_BOOT_BACKUP_DIR);
        // An optional image may be missing from the partition; only the
        // required ones must be saved.
        if ((!formatted || UPDTShellStatus(szCmd) != 0) && entry.required) {
            CORV_LOG("fail to backup images. %s", szCmd);
            return -1;
        }
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVBootInstallPatch(PATCHINFO *pEntries, int cEntries, int isSmallUpdate)
try {
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // Both records must be readable before the partition is touched.
    SYSVERINFO sys = {};
    PATCHVERINFO patch = {};
    int error = 0;
    if (UPDTGetSysVerInfo("/", &sys, &error) < 0) {
        CORV_LOG("Failed to get sys (/) info");
        return error > 0 ? error : -1;
    }
    error = 0;
    if (UPDTGetPatchVerInfo(gszPatchDir, &patch, &error) < 0) {
        CORV_LOG("Failed to get patch (%s) info", gszPatchDir);
        return error > 0 ? error : -1;
    }

    char szCmd[kCmdSize];
    snprintf(szCmd, sizeof szCmd, "/bin/rm -f /tmp/%s.tmp", kChecksumFile);
    UPDTShellStatus(szCmd);
    char szList[256];
    snprintf(szList, sizeof szList, "/tmp/%s.tmp", kChecksumFile);

    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1 || strcmp(entry.part, kChecksumFile) == 0) {
            continue;
        }
        const bool remove = (strcmp(entry.file, "hda1.tgz") == 0 && !gSupportEmmcBoot) ||
                            strcmp(entry.file, "updater") == 0 || strcmp(entry.file, "VERSION") == 0;
        if (!isSmallUpdate && !remove) {
            // The image's own lines only: a line that merely holds its name
            // ("zImage.sig") would be checked on the partition and fail.
            if (!AppendImageLines(szList, entry.file)) {
                CORV_LOG("Fail to get checksum. [%s]", entry.file);
                return -1;
            }
            CORV_LOG("checksum generated by [%s]", entry.file);
        }
        const std::string file = Quoted(entry.file);
        bool formatted;
        if (remove) {
            formatted = corv::FormatWhole(szCmd, sizeof szCmd, "/bin/rm -f %s/%s", UPDT_BOOT_MOUNT_POINT, file.c_str());
            CORV_LOG("file [%s/%s] is being removed", UPDT_BOOT_MOUNT_POINT, entry.file);
        } else {
            // The image as the patch check took it, under its own name.
            const std::string source = UPDTImageSource(entry.file);
            formatted = !source.empty() && corv::FormatWhole(szCmd, sizeof szCmd, "/bin/cp -f %s %s",
                                                             Quoted(source.c_str()).c_str(), UPDT_BOOT_MOUNT_POINT);
            CORV_LOG("file [%s] is being copied to [%s]", entry.file, UPDT_BOOT_MOUNT_POINT);
        }
        if (!formatted || UPDTShellStatus(szCmd) != 0) {
            CORV_LOG("fail to install patch.");
            return -1;
        }
        CORV_LOG("file [%s/%s] process done.", UPDT_BOOT_MOUNT_POINT, entry.file);
    }

    if (!isSmallUpdate) {
        snprintf(szCmd, sizeof szCmd, "/bin/cp -f /tmp/%s.tmp %s/%s", kChecksumFile, UPDT_BOOT_MOUNT_POINT,
                 kChecksumFile);
        const int ret = UPDTExecute(szCmd);
        if (ret != 0) {
            CORV_LOG("Cmd [%s] fail, ret = %d [%m]", szCmd, ret);
            return -1;
        }
        CORV_LOG("checksum file updated by [%s]", szCmd);
    }

    const int ret = CORVSyncCmd(1);
    if (ret < 0) {
        CORV_LOG("CORVSyncCmd() fail, ret = %d", ret);
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVBootRestorePatch(PATCHINFO *pEntries, int cEntries)
{
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    int result = 0;
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1) {
            CORV_LOG("Skip restoring [%s]", entry.part);
            continue;
        }
        CORV_LOG("Restoring [%s]", entry.part);
        char szBackup[kCmdSize];
        char szTarget[kCmdSize];
        int ret = -1;
        if (corv::FormatWhole(szBackup, sizeof szBackup, "%s/%s/%s", gszWorkVolume, UPDT_BOOT_BACKUP_DIR,
                              entry.part) &&
            corv::FormatWhole(szTarget, sizeof szTarget, "%s/%s", UPDT_BOOT_MOUNT_POINT, entry.part)) {
            if (access(szBackup, F_OK) != 0) {
                // Nothing was saved: the new image must not stay.
                ret = remove(szTarget);
                CORV_LOG("Removing file [%s], result[%d]", szTarget, ret);
            } else {
                // An entry that cannot be quoted (out of memory) fails alone:
                // the others are still put back.
                try {
                    char szCmd[kCmdSize];
                    const std::string backup = corv::ShellQuote(szBackup);
                    const std::string target = corv::ShellQuote(szTarget);
                    if (corv::FormatWhole(szCmd, sizeof szCmd, "/bin/cp -f %s %s", backup.c_str(), target.c_str())) {
                        ret = UPDTShellStatus(szCmd);
                    }
                } CORV_FAIL_ON_EXCEPTION_VOID
                CORV_LOG("Copying file [%s] as [%s], result[%d]", szBackup, szTarget, ret);
            }
        }
        if (ret != 0) {
            CORV_LOG("Restore [%s] fail, remove it from corvboot", entry.part);
            result = -1;
        }
    }
    return result;
}
