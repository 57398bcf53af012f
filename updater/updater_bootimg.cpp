// The boot images on a file-system boot partition: plan, back up, install
// with a rebuilt "checksum.corv", and restore after a later failure. The
// partition is mounted at "/tmp/bootmnt" by the update flow, on root's own
// directory; the current directory is the patch directory. Every file goes
// onto the partition beside its old self and is renamed over it, so that a
// power cut leaves the old file or the new one, wherever the partition has
// room for both; where it has not, the file is copied in place as before.
// A restore puts back only what this run saved, from the backup directory it
// made as root's own.
#include "atomic_rewrite.h"
#include "cksum_line.h"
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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// How a new file of that many bytes goes over the partition's file at
// szTarget.
enum class Room {
    Beside,  // written beside the old file, then renamed over it
    InPlace, // no room for both: the old file is overwritten
    None,    // no room even for that: nothing is touched
};

Room RoomFor(const char *szTarget, uint64_t bytes)
{
    struct statvfs vfs;
    if (statvfs(UPDT_BOOT_MOUNT_POINT, &vfs) != 0 || vfs.f_frsize == 0) {
        return Room::Beside;
    }
    const uint64_t unit = vfs.f_frsize;
    const uint64_t need = (bytes + unit - 1) / unit * unit;
    const uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * unit;
    // One unit more for the name beside, where the directory may have to
    // grow.
    if (available >= need + unit) {
        return Room::Beside;
    }
    struct stat st;
    if (lstat(szTarget, &st) == 0 && S_ISREG(st.st_mode) &&
        available + static_cast<uint64_t>(st.st_blocks) * 512u >= need) {
        return Room::InPlace;
    }
    return Room::None;
}

// Overwrites the partition's regular file at szTarget (never through a
// link) with what write puts into a descriptor.
template <typename Writer>
bool WriteInPlace(const char *szTarget, mode_t mode, Writer write)
{
    const corv::UniqueFd fd(open(szTarget, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd.valid()) {
            errno = EINVAL;
        }
        return false;
    }
    if (ftruncate(fd.get(), 0) != 0 || !write(fd.get()) || fsync(fd.get()) != 0) {
        return false;
    }
    // The partition's FAT may keep no mode.
    fchmod(fd.get(), mode & 07777);
    return true;
}

// Puts a file of that many bytes on the boot partition under the name:
// written beside the target, then renamed over it; where the partition has
// no room for both, copied in place. write puts the whole content into a
// descriptor, from its start, each time it is called.
template <typename Writer>
bool InstallOnBootPartition(const char *szName, mode_t sourceMode, uint64_t bytes, Writer write)
{
    char szTarget[kCmdSize];
    if (!corv::FormatWhole(szTarget, sizeof szTarget, "%s/%s", UPDT_BOOT_MOUNT_POINT, szName)) {
        errno = ENAMETOOLONG;
        return false;
    }
    const mode_t mode = InstalledMode(szTarget, sourceMode);
    Room room = RoomFor(szTarget, bytes);
    if (room == Room::Beside) {
        int error = 0;
        {
            corv::AtomicRewrite rewrite;
            if (rewrite.Open(szTarget) == 0 && write(fileno(rewrite.Stream())) &&
                rewrite.CommitOnAnyFileSystem(mode) == 0) {
                return true;
            }
            error = errno;
        }
        // The file beside is gone again: the room counted may have been
        // short of what the partition needed.
        if (error != ENOSPC) {
            errno = error;
            return false;
        }
        room = RoomFor(szTarget, bytes);
        struct stat st;
        if (room == Room::Beside) {
            room = lstat(szTarget, &st) == 0 && S_ISREG(st.st_mode) ? Room::InPlace : Room::None;
        }
    }
    if (room == Room::None) {
        CORV_LOG("no room on the boot partition for %s (%llu bytes)", szName, static_cast<unsigned long long>(bytes));
        errno = ENOSPC;
        return false;
    }
    CORV_LOG("no room on the boot partition for %s beside the old one: copied in place", szName);
    return WriteInPlace(szTarget, mode, write);
}

// The same with the bytes of an open regular file: the checked copy of an
// image, or its backup.
bool InstallFdOnBootPartition(int source, const struct stat &st, const char *szName)
{
    return InstallOnBootPartition(szName, st.st_mode, static_cast<uint64_t>(st.st_size), [&](int fd) {
        return lseek(source, 0, SEEK_SET) == 0 && corv::CopyAll(source, fd);
    });
}

bool InstallFileOnBootPartition(const char *szSource, const char *szName)
{
    struct stat st;
    const corv::UniqueFd source = corv::OpenRegularNoFollow(szSource, O_RDONLY, &st);
    return source.valid() && InstallFdOnBootPartition(source.get(), st, szName);
}

// An entry whose install removes the file instead (none of the boot rows).
bool RemovedByInstall(const PATCHINFO &entry)
{
    return (strcmp(entry.file, "hda1.tgz") == 0 && !gSupportEmmcBoot) || strcmp(entry.file, "updater") == 0 ||
           strcmp(entry.file, "VERSION") == 0;
}

// What this run saved of one entry array's images: the backup directory it
// made as root's own (known by its device and inode), the images copied
// there, and those the partition did not have at all.
struct Backup {
    const PATCHINFO *entries = nullptr;
    std::string dir;
    dev_t device = 0;
    ino_t inode = 0;
    std::set<std::string> saved;
    std::set<std::string> absent;
};

Backup &RunBackup()
{
    static Backup backup;
    return backup;
}

// Makes "<work volume>/corvb@ckup" root's own directory. Where other
// accounts can create names beside it (a work volume of "/tmp"), whatever
// else stands there is moved aside first; elsewhere only root can have put
// it there, and it is made with its parents.
bool MakeBackupDir(const std::string &dir, struct stat *pStat)
{
    if (!corv::ParentSharedWithOthers(dir.c_str())) {
        char szCmd[kCmdSize];
        const std::string workVolume = Quoted(gszWorkVolume);
        if (!corv::FormatWhole(szCmd, sizeof szCmd, "/bin/mkdir -p %s/%s", workVolume.c_str(),
                               UPDT_BOOT_BACKUP_DIR) ||
            UPDTShellStatus(szCmd) != 0) {
            return false;
        }
    } else if (!corv::MakeRootOnlyDirectory(dir.c_str(), 0700)) {
        return false;
    }
    return lstat(dir.c_str(), pStat) == 0 && S_ISDIR(pStat->st_mode) && pStat->st_uid == 0;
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
    // A new plan: nothing of it is saved yet.
    if (RunBackup().entries == pEntries) {
        RunBackup() = Backup{};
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
    Backup &backup = RunBackup();
    backup = Backup{};
    const std::string dir = std::string(gszWorkVolume) + "/" + UPDT_BOOT_BACKUP_DIR;
    struct stat st;
    if (!MakeBackupDir(dir, &st)) {
        CORV_LOG("fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    Backup made;
    made.entries = pEntries;
    made.dir = dir;
    made.device = st.st_dev;
    made.inode = st.st_ino;
    const std::string workVolume = Quoted(gszWorkVolume);
    char szCmd[kCmdSize];
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1) {
            continue;
        }
        char szInstalled[kCmdSize];
        if (corv::FormatWhole(szInstalled, sizeof szInstalled, "%s/%s", UPDT_BOOT_MOUNT_POINT, entry.part) &&
            lstat(szInstalled, &st) != 0 && errno == ENOENT) {
            made.absent.insert(entry.part);
        }
        const std::string part = Quoted(entry.part);
        const bool formatted = corv::FormatWhole(szCmd, sizeof szCmd, "cp -f %s/%s %s/%s", UPDT_BOOT_MOUNT_POINT,
                                                 part.c_str(), workVolume.c_str(), UPDT_BOOT_BACKUP_DIR);
        if (formatted && UPDTShellStatus(szCmd) == 0) {
            made.saved.insert(entry.part);
            continue;
        }
        // An optional image may be missing from the partition; only the
        // required ones must be saved.
        if (entry.required) {
            CORV_LOG("fail to backup images. %s", szCmd);
            return -1;
        }
    }
    backup = std::move(made);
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
        const bool remove = RemovedByInstall(entry);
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
        if (!InstallOnBootPartition(kChecksumFile, 0644, text.size(),
                                    [&](int fd) { return corv::WriteAll(fd, text.data(), text.size()); })) {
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
try {
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // Only what this run saved is put back: a run that saved nothing (a
    // group update) leaves the partition as it is, whatever a directory of
    // that name holds.
    const Backup &backup = RunBackup();
    if (backup.entries != pEntries) {
        CORV_LOG("no boot images were backed up by this update: nothing is restored");
        return -1;
    }
    // The directory must still be the one this run made as root's own.
    struct stat dirStat;
    const bool dirKept = lstat(backup.dir.c_str(), &dirStat) == 0 && S_ISDIR(dirStat.st_mode) &&
                         dirStat.st_uid == 0 && dirStat.st_dev == backup.device && dirStat.st_ino == backup.inode;
    if (!dirKept) {
        CORV_LOG("%s is no longer the backup this update made", backup.dir.c_str());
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
        if (corv::FormatWhole(szBackup, sizeof szBackup, "%s/%s", backup.dir.c_str(), entry.part) &&
            corv::FormatWhole(szTarget, sizeof szTarget, "%s/%s", UPDT_BOOT_MOUNT_POINT, entry.part)) {
            if (backup.saved.count(entry.part) == 0) {
                // The partition had no such image before this run: the new
                // one must not stay. One that was there but could not be
                // saved stays as the install left it.
                if (backup.absent.count(entry.part) != 0) {
                    ret = remove(szTarget);
                    CORV_LOG("Removing file [%s], result[%d]", szTarget, ret);
                } else {
                    CORV_LOG("[%s] was not backed up by this update", entry.part);
                }
            } else if (dirKept) {
                // An entry that cannot be copied (out of memory) fails alone:
                // the others are still put back.
                try {
                    struct stat st;
                    const corv::UniqueFd source = corv::OpenRegularNoFollow(szBackup, O_RDONLY, &st);
                    ret = source.valid() && st.st_uid == 0 && InstallFdOnBootPartition(source.get(), st, entry.part)
                              ? 0
                              : -1;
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
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVBootVerifyInstalled(const PATCHINFO *pEntries, int cEntries)
try {
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // The patch's lines of every image the install put on the partition.
    std::vector<std::string> lines;
    std::vector<std::string> paths;
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1 || strcmp(entry.part, kChecksumFile) == 0 || RemovedByInstall(entry)) {
            continue;
        }
        const int found = updt::ForEachChecksumLine(kChecksumFile, entry.file, false, [&](std::string_view line) {
            std::string text(line);
            std::string path;
            if (!corv::cksum::DataLinePath(UPDT_BOOT_MOUNT_POINT, text.c_str(), &path)) {
                return false;
            }
            // The tool takes each file once.
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
                paths.push_back(std::move(path));
            }
            lines.push_back(std::move(text));
            return true;
        });
        if (found <= 0) {
            CORV_LOG("no line of %s describes [%s]", kChecksumFile, entry.file);
            return -1;
        }
    }
    corv::cksum::ToolRun run;
    if (!paths.empty() && !run.Sum(paths)) {
        CORV_LOG("fail to check the installed images");
        return -1;
    }
    for (const std::string &line : lines) {
        const int code = corv::cksum::CheckDataLineWith(UPDT_BOOT_MOUNT_POINT, line.c_str(), run);
        if (code != 0) {
            CORV_LOG("the installed image does not match its line [%s] (%d)", line.c_str(), code);
            return -1;
        }
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)
