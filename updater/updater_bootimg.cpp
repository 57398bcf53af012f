// The boot images on a file-system boot partition: plan, back up, install
// with a rebuilt "checksum.corv", and restore after a later failure. The
// partition is mounted at "/tmp/bootmnt" by the update flow, on root's own
// directory; the current directory is the patch directory. Every file goes
// onto the partition beside its old self and is renamed over it: a power cut
// leaves the old file or the new one, never a torn image.
#include "atomic_rewrite.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "fd_copy.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_payload.h"
#include "updater_run_dir.h"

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

// Allocated size of a file, as the partition accounts for it; a size past
// the 32-bit field reads as its largest value, never as a small one.
uint32_t AllocatedBytes(const struct stat &st)
{
    const uint64_t bytes = static_cast<uint64_t>(st.st_blocks) * 512u;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// The partition's new checksum list, built in the run's own directory
// (where only root can write) and installed exactly as written.
class ChecksumList {
public:
    // Creates the list file afresh: false when it cannot.
    bool Create()
    {
        path_ = UPDTRunFile(kChecksumListFile);
        if (path_.empty() || (unlink(path_.c_str()) != 0 && errno != ENOENT)) {
            return false;
        }
        fd_.reset(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        return fd_.valid();
    }
    // Appends the patch's checksum lines of one image.
    bool AppendImageLines(const char *szImage)
    {
        const int lines = updt::ForEachChecksumLine(kChecksumFile, szImage, false, [&](std::string_view line) {
            std::string text(line);
            if (text.empty() || text.back() != '\n') {
                text += '\n';
            }
            text_ += text;
            return write(fd_.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        });
        return lines > 0;
    }
    const std::string &Path() const { return path_; }
    const std::string &Text() const { return text_; }

private:
    static constexpr const char *kChecksumListFile = "checksum.corv.tmp";
    std::string path_;
    corv::UniqueFd fd_;
    std::string text_;
};

// The mode a file copied over the partition's file of that name gets: the
// old file's, or the copy's own for a new one.
mode_t InstalledMode(const char *szTarget, mode_t sourceMode)
{
    struct stat st;
    return lstat(szTarget, &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777 : sourceMode & 0755;
}

// Puts a file on the boot partition under the name: written beside the
// target, then renamed over it. write fills the new file's stream.
template <typename Writer>
bool InstallOnBootPartition(const char *szName, mode_t sourceMode, Writer write)
{
    char szTarget[kCmdSize];
    if (!corv::FormatWhole(szTarget, sizeof szTarget, "%s/%s", UPDT_BOOT_MOUNT_POINT, szName)) {
        errno = ENAMETOOLONG;
        return false;
    }
    const mode_t mode = InstalledMode(szTarget, sourceMode);
    corv::AtomicRewrite rewrite;
    return rewrite.Open(szTarget) == 0 && write(rewrite.Stream()) && rewrite.CommitOnAnyFileSystem(mode) == 0;
}

// The same with the bytes of a file: the checked copy of an image, or its
// backup.
bool InstallFileOnBootPartition(const char *szSource, const char *szName)
{
    struct stat st;
    const corv::UniqueFd source = corv::OpenRegularNoFollow(szSource, O_RDONLY, &st);
    if (!source.valid()) {
        return false;
    }
    // Nothing is buffered in the new file's stream: the bytes go straight
    // to its descriptor.
    return InstallOnBootPartition(szName, st.st_mode,
                                  [&](FILE *stream) { return corv::CopyAll(source.get(), fileno(stream)); });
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

    ChecksumList list;
    if (!isSmallUpdate && !list.Create()) {
        CORV_LOG("fail to create the checksum list [%m]");
        return -1;
    }

    char szCmd[kCmdSize];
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
            if (!list.AppendImageLines(entry.file)) {
                CORV_LOG("Fail to get checksum. [%s]", entry.file);
                return -1;
            }
            CORV_LOG("checksum generated by [%s]", entry.file);
        }
        bool done;
        if (remove) {
            const std::string file = Quoted(entry.file);
            done = corv::FormatWhole(szCmd, sizeof szCmd, "/bin/rm -f %s/%s", UPDT_BOOT_MOUNT_POINT, file.c_str()) &&
                   UPDTShellStatus(szCmd) == 0;
            CORV_LOG("file [%s/%s] is being removed", UPDT_BOOT_MOUNT_POINT, entry.file);
        } else {
            // The image as the patch check took it, under its own name.
            const std::string source = UPDTImageSource(entry.file);
            CORV_LOG("file [%s] is being copied to [%s]", entry.file, UPDT_BOOT_MOUNT_POINT);
            done = !source.empty() && InstallFileOnBootPartition(source.c_str(), entry.file);
        }
        if (!done) {
            CORV_LOG("fail to install patch.");
            return -1;
        }
        CORV_LOG("file [%s/%s] process done.", UPDT_BOOT_MOUNT_POINT, entry.file);
    }

    if (!isSmallUpdate) {
        const std::string &text = list.Text();
        if (!InstallOnBootPartition(kChecksumFile, 0644, [&](FILE *stream) {
                return fwrite(text.data(), 1, text.size(), stream) == text.size();
            })) {
            CORV_LOG("fail to install %s as %s/%s [%m]", list.Path().c_str(), UPDT_BOOT_MOUNT_POINT, kChecksumFile);
            return -1;
        }
        CORV_LOG("checksum file updated by [%s]", list.Path().c_str());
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
                // An entry that cannot be copied (out of memory) fails alone:
                // the others are still put back.
                try {
                    ret = InstallFileOnBootPartition(szBackup, entry.part) ? 0 : -1;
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
