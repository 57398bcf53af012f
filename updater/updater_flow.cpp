// The update flow: checks, the maker's tool, the flash stage (boot loader,
// boot images, MTD partitions), the post-action that stages the payloads,
// the roll-back after a late failure, and the final steps every exit takes.
#include "corelib.h"
#include "container_ptr.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib.h"
#include "malloc_ptr.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "system_files.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_flow.h"
#include "updater_held_dir.h"
#include "updater_patch_trust.h"
#include "updater_payload.h"
#include "updater_run_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kRebootMessage = "Please reboot the system and upgrade immediately.";
constexpr const char *kCongratulations =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
constexpr const char *kManutil = "updater_manutil";
constexpr const char *kNoFlashUpdate = "noflashupdate";
constexpr const char *kUbootScript = "uboot_do_upd.sh";
constexpr const char *kFlashBackupDir = "b@ckup";
// The eMMC boot images as they stood before the run, kept on disk until it
// ends (see BackUpEmmcImages).
constexpr const char *kBootRecordDir = "bootb@ckup";
constexpr const char *kEmmcBootDevice = UPDT_EMMC_BOOT_DEVICE;
constexpr const char *kMtdDirectoryDevice = "/dev/mtd5";
constexpr const char *kResetBuild = "7135";
constexpr const char *kUpgradeReason = "znm-upgrade";
constexpr const char *kFlashDirectoryName = "FIS directory";
// Held for the whole update flow; a run killed in any way lets go of it.
constexpr const char *kUpdateLock = "/run/corvupdate.lock";
constexpr int kUpdateRunningCode = 21;
constexpr int kInstallPasses = 5;
constexpr unsigned kVerifyPause = 5;

// Where a stage sends the flow: on, to the final steps, or to the roll-back.
enum class Next { Continue, Final, RollBack };

struct Flow {
    explicit Flow(const UPDTFLOWOPTIONS &opts) : options(opts) {}
    const UPDTFLOWOPTIONS &options;
    int code = 0;
    char state = 'A';
    int startDir = -1;
    // The patch directory judged at the first entry: every later use goes
    // through it.
    corv::UniqueFd patchDir;
    bool noRollBack = false;
    // The eMMC boot images' backup is a stopped run's, and so is the flash,
    // whose backup from before that run is kept (see BackUpEmmcImages).
    bool flashOfStoppedRun = false;
    corv::MallocPtr<FIS_ENTRY> fis;
    int fisCount = 0;
    PATCHVERINFO patch{};
};

// In the directory judged, never by its absolute name.
bool PatchFileExists(const Flow &flow, const char *szName)
{
    return faccessat(flow.patchDir.get(), szName, F_OK, 0) == 0;
}

// The patch directory is the directory part of the program's path; a bare
// program name means the work volume's "upd@te".
bool PatchDirFromProgram(const char *szProgram)
{
    const char *slash = strrchr(szProgram, '/');
    if (slash == nullptr) {
        return corv::FormatWhole(gszPatchDir, sizeof gszPatchDir, "%s/upd@te", gszWorkVolume);
    }
    const size_t length = static_cast<size_t>(slash - szProgram);
    // A cut path would name a parent of the patch directory.
    if (length >= sizeof gszPatchDir) {
        CORV_LOG("fail to chdir, errno = %d, %s", ENAMETOOLONG, strerror(ENAMETOOLONG));
        return false;
    }
    memcpy(gszPatchDir, szProgram, length);
    gszPatchDir[length] = '\0';
    return true;
}

// The directory to come back to, or -1 after logging.
int OpenCurrentDir()
{
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        CORV_LOG("fail to open current directory. errno=%d, %s", err, strerror(err));
    }
    return fd;
}

void LogChdirFailure()
{
    const int err = errno;
    CORV_LOG("fail to chdir, errno = %d, %s", err, strerror(err));
}

// gszPatchDir, while the object lives, as the name that reaches the
// directory held for the run and the programs it starts alike
// ("/proc/<pid>/fd/<n>", see UPDTHoldPatchDir): the steps it covers reach
// the patch by that name, since its absolute name can lead elsewhere at any
// time once another account renames a directory above it. What they log of
// it is shown by UPDTShownName. The absolute name comes back afterwards.
class ThroughHeldDir {
public:
    ThroughHeldDir()
    {
        snprintf(absolute_, sizeof absolute_, "%s", gszPatchDir);
        const std::string held = UPDTHeldPatchDirName();
        if (!held.empty()) {
            snprintf(gszPatchDir, sizeof gszPatchDir, "%s", held.c_str());
        }
    }
    ~ThroughHeldDir() { snprintf(gszPatchDir, sizeof gszPatchDir, "%s", absolute_); }
    ThroughHeldDir(const ThroughHeldDir &) = delete;
    ThroughHeldDir &operator=(const ThroughHeldDir &) = delete;

private:
    char absolute_[sizeof gszPatchDir];
};

// Every member of the patch: the run starts its programs as root, writes
// its images where the box boots, stages its payloads for the next boot and
// copies its files into the recover patch, so each counts only as a member
// no other account may write (see UPDTPatchMembersTrusted). The flash
// backup is the run's own and follows its own rules while it is root's own
// directory; a whole one, which the run plans from and may write back to
// the flash, counts only as the patch's members do. They are judged (and
// the programs later started) in the directory entered: the absolute path
// would be looked up again from the top, through directories another
// account may be able to rename.
bool PatchMembersTrusted()
{
    static constexpr const char *kPrograms[] = {kManutil, kUbootScript};
    bool backupComplete = false;
    {
        const ThroughHeldDir held;
        backupComplete = UPDTFlashBackupComplete() != 0;
    }
    const UPDTPATCHWALK walk{gszPatchDir, kPrograms, static_cast<int>(std::size(kPrograms)),
                             backupComplete ? nullptr : kFlashBackupDir};
    return UPDTPatchMembersTrusted(&walk);
}

// gszPatchDir as the directory entered is named now.
bool RefreshPatchDirName()
{
    if (getcwd(gszPatchDir, sizeof gszPatchDir) == nullptr) {
        LogChdirFailure();
        return false;
    }
    return true;
}

// Enters the patch directory, whose absolute path then replaces gszPatchDir.
// The run starts its tools and scripts as root, so the directory counts only
// as root's own, not a link, that no other account can write; it is held
// open as judged and entered through that descriptor, so that a name
// swapped between the look and the entry leads nowhere. Every later step
// reaches it through that descriptor too, so a run that could not (no
// "/proc") is refused here, before anything is written. The patch's members
// are judged there before any of them is used.
bool EnterPatchDir(Flow &flow)
{
    flow.patchDir = UPDTPatchDirOpen(gszPatchDir);
    if (!flow.patchDir.valid()) {
        if (errno != EPERM) {
            LogChdirFailure();
        }
        return false;
    }
    if (fchdir(flow.patchDir.get()) != 0) {
        LogChdirFailure();
        return false;
    }
    return UPDTHoldPatchDir(flow.patchDir.get()) && RefreshPatchDirName() && PatchMembersTrusted();
}

// Every later use of the patch directory goes back to the directory judged
// at the first entry, through the descriptor held since then, never by its
// name: another account that can write a directory above the patch may have
// renamed it away and put another root's tree (an older patch) under the
// name meanwhile.
bool ReturnToPatchDir(const Flow &flow)
{
    if (!flow.patchDir.valid() || fchdir(flow.patchDir.get()) != 0) {
        LogChdirFailure();
        return false;
    }
    return UPDTPatchDirTrusted(".");
}

// The second entry: back into the directory judged, whose members are
// judged again (the maker's tool has run). The absolute name is taken anew
// from the directory entered and must still reach it, else the run
// refuses; from here on every step reaches the directory through the
// descriptor (ThroughHeldDir) whatever happens to the name.
bool ReenterPatchDir(Flow &flow)
{
    if (!ReturnToPatchDir(flow) || !RefreshPatchDirName()) {
        return false;
    }
    if (!UPDTPatchDirReaches(gszPatchDir, flow.patchDir.get())) {
        CORV_LOG("the patch directory %s is no longer the directory the run judged: refused", gszPatchDir);
        return false;
    }
    return PatchMembersTrusted();
}

// The system call 405 through the platform: false on a failure other than
// ENOSYS (the platform has no such buffer).
bool MtdDriverBuffer(int allocate)
{
    if (CORVPlatformMtdDriverBuffer(allocate) != -1) {
        return true;
    }
    const int err = errno;
    CORV_LOG("fail to malloc mtd driver buffer, error = %d, %s", err, strerror(err));
    if (err == ENOSYS) {
        return true;
    }
    UPDTExtraMessageSet(kRebootMessage);
    return false;
}

// The boot loader's own script in the patch; only a shell that cannot be
// started fails the step, the script's exit status is its own business.
int CORVRedBootUpdCheckAndApply()
{
    if (access(kUbootScript, F_OK) != 0) {
        CORV_LOG("%s(%d): Skip bootloader update, no %s exists", __func__, __LINE__, kUbootScript);
        return 0;
    }
    char szCmd[4096];
    snprintf(szCmd, sizeof szCmd, gIsGroupUpdate ? "/bin/sh %s -g" : "/bin/sh %s", kUbootScript);
    if (system(szCmd) == -1) {
        CORV_LOG("%s(%d):Execute %s Error", __func__, __LINE__, szCmd);
        return -1;
    }
    return 0;
}

// Whether the device itself is mounted on the boot mount point, by the
// kernel's word (the device number of what is mounted there), never by the
// source name a mount gives.
bool BootPartitionMounted(const char *szDevice)
{
    return CORVBootDeviceMountedAt(szDevice, UPDT_BOOT_MOUNT_POINT) == 1;
}

// Unmounts the eMMC boot partition, never through a link put at its mount
// point and never another file system mounted there.
void UmountBootPartition()
{
    if (BootPartitionMounted(kEmmcBootDevice) && umount2(UPDT_BOOT_MOUNT_POINT, UMOUNT_NOFOLLOW) != 0) {
        CORV_LOG("fail to unmount %s [%m]", UPDT_BOOT_MOUNT_POINT);
    }
}

// Mounts the eMMC boot partition at the boot mount point: true when it is
// mounted there (already or now), on root's own directory. Another file
// system mounted there is refused without touching anything.
bool MountEmmcBoot()
{
    const int state = CORVBootMountPointPrepare(kEmmcBootDevice, UPDT_BOOT_MOUNT_POINT);
    if (state < 0) {
        CORV_LOG("Fail to make directory [%s]", UPDT_BOOT_MOUNT_POINT);
        return false;
    }
    if (state == 1) {
        CORV_LOG("root [%s] is already mounted on [%s]", kEmmcBootDevice, UPDT_BOOT_MOUNT_POINT);
        return true;
    }
    char szCmd[256];
    snprintf(szCmd, sizeof szCmd, "/bin/mount %s %s %s", "", kEmmcBootDevice, UPDT_BOOT_MOUNT_POINT);
    if (UPDTShellStatus(szCmd) != 0) {
        CORV_LOG("Fail to mount volume [%s] on [%s]", kEmmcBootDevice, UPDT_BOOT_MOUNT_POINT);
        return false;
    }
    if (!BootPartitionMounted(kEmmcBootDevice)) {
        CORV_LOG("[%s] is not mounted on [%s]", kEmmcBootDevice, UPDT_BOOT_MOUNT_POINT);
        // Whatever the mount put on root's own directory goes again.
        if (umount2(UPDT_BOOT_MOUNT_POINT, UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
            CORV_LOG("fail to unmount %s [%m]", UPDT_BOOT_MOUNT_POINT);
        }
        return false;
    }
    return true;
}

// Puts the eMMC boot images back as the install found them, on the mounted
// partition; true when they are.
bool RestoreEmmcImages()
{
    // Only images that the eMMC step planned can have changed.
    if (gEmmcPatchInfoCount <= 0) {
        return true;
    }
    // Restored into the bare mount point, the images would only look
    // restored while the partition keeps the new ones.
    if (!MountEmmcBoot()) {
        CORV_LOG("fail to restore the boot images: %s is not mounted on %s", kEmmcBootDevice, UPDT_BOOT_MOUNT_POINT);
        return false;
    }
    const bool restored = CORVBootRestorePatch(gEmmcPatchInfo, gEmmcPatchInfoCount) == 0;
    UmountBootPartition();
    return restored;
}

Next Fail(Flow &flow, int code, char state, Next next = Next::Final)
{
    flow.code = code;
    flow.state = state;
    return next;
}

// One update at a time: two runs would write the flash and the staged
// payloads of two patches into each other.
corv::UniqueFd TakeUpdateLock()
{
    corv::UniqueFd fd(open(kUpdateLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CORV_LOG("fail to open %s [%m]", kUpdateLock);
        return {};
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        CORV_LOG("another update is running (%s is locked)", kUpdateLock);
        return {};
    }
    return fd;
}

// The end of a run that found another update running: the progress file,
// the driver buffer and the package settings belong to that update.
int RefuseSecondUpdate()
{
    char szMessage[256];
    snprintf(szMessage, sizeof szMessage, "Failed to accomplish the update! (errno = %d)", kUpdateRunningCode);
    CORV_LOG("%s", szMessage);
    UPDTLogWrite(szMessage);
    return kUpdateRunningCode;
}

// The branch for boards with dedicated boot partitions: the images under
// the boot-partition lock, verified with retries; no MTD step.
Next BootPartitionStage(Flow &flow)
{
    PATCHINFO *entries = gPatchInfo;
    if (CORVBootPartitionUnlock() != 0) {
        CORV_LOG("fail to unlock boot partition");
        return Fail(flow, 21, 'P');
    }
    UPDTProgressSet('P', 10);
    if (CORVBootInitPatch(entries, gPatchInfoCount) != 0) {
        CORV_LOG("fail to initialize patch info");
        CORVBootPartitionLock();
        return Fail(flow, 19, 'P');
    }
    UPDTProgressSet('P', 30);
    if (!gIsGroupUpdate && CORVBootBackupPatch(entries, gPatchInfoCount) != 0) {
        CORV_LOG("failed to backup images");
        CORVBootPartitionLock();
        return Fail(flow, 15, 'P');
    }
    UPDTProgressSet('P', 40);
    bool verified = false;
    for (int pass = 0; pass < kInstallPasses && !verified; ++pass) {
        if (CORVBootInstallPatch(entries, gPatchInfoCount, flow.options.smallUpdate) != 0) {
            CORV_LOG("failed to install images");
            if (!gIsGroupUpdate) {
                CORVBootRestorePatch(entries, gPatchInfoCount);
            }
            CORVBootPartitionLock();
            return Fail(flow, 16, 'P');
        }
        UPDTProgressSet('P', 60);
        if (flow.options.smallUpdate) {
            verified = true;
            break;
        }
        // Remount, so that the check reads what reached the partition.
        CORVBootPartitionLock();
        CORVPlatformSleep(kVerifyPause);
        if (CORVBootPartitionUnlock() != 0) {
            CORV_LOG("fail to unlock boot partition");
            return Fail(flow, 21, 'P');
        }
        if (CORVBootVerifyPatch(UPDT_BOOT_MOUNT_POINT) == 0) {
            verified = true;
            break;
        }
        CORV_LOG("failed to verify images, retry %d", pass);
        if (gIsGroupUpdate) {
            CORVBootPartitionLock();
            return Fail(flow, 21, 'P');
        }
    }
    if (!verified) {
        // Images that never verified stay no more than the ones a failed
        // install leaves.
        CORVBootRestorePatch(entries, gPatchInfoCount);
        CORVBootPartitionLock();
        return Fail(flow, 21, 'P', Next::RollBack);
    }
    UPDTProgressSet('P', 70);
    if (CORVBootPartitionLock() != 0) {
        CORV_LOG("fail to lock boot partition");
        flow.code = 21;
    }
    UPDTProgressSet('P', 80);
    UPDTProgressSet('P', 100);
    CORV_LOG("==== Finish flash update ====");
    flow.noRollBack = false;
    return Next::Continue;
}

// "<patch>/bootb@ckup", where the run keeps the eMMC boot images from
// before it; false when the name does not fit.
bool BootRecordPath(char (&szPath)[4096])
{
    return corv::FormatWhole(szPath, sizeof szPath, "%s/%s", gszPatchDir, kBootRecordDir);
}

// The eMMC boot images' backup for the restore, kept on disk before the
// install as "<patch>/bootb@ckup" (marked whole) until the run ends, as the
// flash backup is from its write until the run ends. A retry takes up a
// stopped run's record instead of backing up what it finds, which may be
// that run's new images: its roll-back puts back the images from before
// that run, as it puts back the flash from before it. The record goes at
// the run's end before the flash backup's mark: a whole flash backup
// without it is an ended run's, whose flash and images are both new, so the
// flash backup is taken anew too (its mark removed here).
bool BackUpEmmcImages(Flow &flow, PATCHINFO *entries, int count)
{
    char szRecord[4096];
    if (!BootRecordPath(szRecord)) {
        return false;
    }
    if (CORVBootBackupTakeUp(entries, count, szRecord) == 0) {
        flow.flashOfStoppedRun = UPDTFlashBackupComplete() != 0;
        return true;
    }
    if (errno == ENOENT && UPDTFlashBackupComplete()) {
        CORV_LOG("the flash backup of an update whose boot images are not kept is taken anew");
        if (UPDTFlashBackupUnmark() != 0) {
            return false;
        }
    }
    return CORVBootBackupPatch(entries, count) == 0 && CORVBootBackupRecordIn(szRecord) == 0;
}

// Puts the eMMC boot images back after a failure that leaves the flash as
// it is. Where the flash is still as a stopped run left it (its backup from
// before that run kept), the images stay as that run installed them (this
// run wrote the same ones over them): only the roll-back, which writes back
// the flash from before that run, puts back the images from before it.
void RestoreEmmcImagesBesideTheFlash(const Flow &flow, PATCHINFO *entries, int count)
{
    if (flow.flashOfStoppedRun) {
        CORV_LOG("the boot images stay as the unfinished update installed them, with its flash");
        return;
    }
    CORVBootRestorePatch(entries, count);
}

// The boot images on the eMMC boot partition, before the MTD step.
bool EmmcStage(Flow &flow)
{
    // Without the partition mounted the images would land in the bare
    // directory, so nothing is touched.
    if (!MountEmmcBoot()) {
        Fail(flow, 19, 'P');
        return false;
    }
    PATCHINFO *entries = gEmmcPatchInfo;
    const int count = gEmmcPatchInfoCount;
    UPDTProgressSet('P', 10);
    if (CORVBootInitPatch(entries, count) < 0) {
        CORV_LOG("Fail to initialize patch info");
        UmountBootPartition();
        Fail(flow, 19, 'P');
        return false;
    }
    UPDTProgressSet('P', 20);
    if (!gIsGroupUpdate && !BackUpEmmcImages(flow, entries, count)) {
        CORV_LOG("failed to backup images");
        UmountBootPartition();
        Fail(flow, 15, 'P');
        return false;
    }
    UPDTProgressSet('P', 30);
    if (CORVBootInstallPatch(entries, count, flow.options.smallUpdate) != 0) {
        CORV_LOG("failed to install images");
        RestoreEmmcImagesBesideTheFlash(flow, entries, count);
        UmountBootPartition();
        Fail(flow, 16, 'P');
        return false;
    }
    UPDTProgressSet('P', 40);
    // A small update leaves the partition's list as it was: what it
    // installed is checked against the patch's lines instead.
    const bool small = flow.options.smallUpdate != 0;
    if ((small ? CORVBootVerifyInstalled(entries, count) : CORVBootVerifyPatch(UPDT_BOOT_MOUNT_POINT)) != 0) {
        CORV_LOG("failed to verify images");
        RestoreEmmcImagesBesideTheFlash(flow, entries, count);
        UmountBootPartition();
        Fail(flow, 21, 'P');
        return false;
    }
    UPDTProgressSet('P', 50);
    UmountBootPartition();
    return true;
}

// The boot loader's flash partitions, described by its flash directory.
Next MtdStage(Flow &flow)
{
    const bool emmc = gSupportEmmcBoot != 0;
    // A whole flash backup left by a run that never finished is kept (see
    // UPDTBackupOldPartition); its copy of the directory is the layout from
    // before that run, which this run plans from and rolls back to.
    char szDirectory[4096];
    snprintf(szDirectory, sizeof szDirectory, "%s", gszDevMtdPartition);
    if (!gIsGroupUpdate && UPDTFlashBackupComplete()) {
        if (!corv::FormatWhole(szDirectory, sizeof szDirectory, "%s/%s/mtd_%s", gszPatchDir, kFlashBackupDir,
                               kFlashDirectoryName)) {
            CORV_LOG("fail to get partition info");
            return Fail(flow, 18, 'P');
        }
        CORV_LOG("the flash directory is read from the backup of an unfinished update: %s",
                 UPDTShownName(szDirectory).c_str());
    }
    int cbDirectory = 0;
    const int count = CORVMTDGetPartitionInfo(szDirectory, nullptr, 0, &cbDirectory);
    if (count < 0) {
        CORV_LOG("fail to get partition info");
        return Fail(flow, 18, 'P');
    }
    flow.fis.reset(static_cast<FIS_ENTRY *>(malloc(static_cast<size_t>(cbDirectory))));
    if (!flow.fis && cbDirectory > 0) {
        const int err = errno;
        CORV_LOG("malloc fail, errno = %d, %s", err, strerror(err));
        return Fail(flow, 21, 'P');
    }
    const int read = CORVMTDGetPartitionInfo(szDirectory, flow.fis.get(), cbDirectory, &cbDirectory);
    if (read < 0) {
        CORV_LOG("fail to get partition info");
        return Fail(flow, 18, 'P');
    }
    flow.fisCount = read;
    CORV_LOG("number of partitions = [%d]", read);
    for (int i = 0; i < read; ++i) {
        const FIS_ENTRY &entry = flow.fis.get()[i];
        CORV_LOG("[%.*s]  0x%08X  0x%08X  0x%08X\n", static_cast<int>(sizeof entry.name), entry.name,
                 entry.flash_base, entry.size, entry.data_length);
    }

    UPDTProgressSet('P', emmc ? 60 : 10);
    if (UPDTInitPatchInfo(flow.fis.get(), flow.fisCount) < 0) {
        CORV_LOG("fail to initialize patch info ");
        return Fail(flow, 19, 'P');
    }
    UPDTProgressSet('P', emmc ? 70 : 20);
    if (!gIsGroupUpdate && UPDTBackupOldPartition(flow.fis.get(), flow.fisCount) < 0) {
        CORV_LOG("fail to backup old patch info ");
        return Fail(flow, 15, 'P');
    }
    UPDTProgressSet('P', emmc ? 80 : 60);
    if (UPDTDoPatch(flow.fis.get(), flow.fisCount) < 0) {
        CORV_LOG("fail to patch new binaries!!");
        return Fail(flow, 20, 'P', Next::RollBack);
    }
    UPDTProgressSet('P', 100);
    CORV_LOG("==== Finish flash update ====");
    flow.noRollBack = false;
    return Next::Continue;
}

// The flash stage up to the second entry: the board's entries chosen, and
// the patch directory entered again.
Next EnterFlashStage(Flow &flow)
{
    if (gBootPartitionsExist != 0) {
        gPatchInfoCount = UPDTPatchInfoLoad(gPatchInfo, UPDT_PATCHINFO_ROWS, gBootPatchInfoTemplate,
                                            UPDT_BOOT_PATCHINFO_COUNT);
        CORV_LOG("The CorvBoot partitions exist.");
    } else {
        if (gSupportEmmcBoot) {
            gEmmcPatchInfoCount = UPDTPatchInfoLoad(gEmmcPatchInfo, UPDT_PATCHINFO_ROWS, gBootPatchInfoTemplate,
                                                    UPDT_BOOT_PATCHINFO_COUNT);
            CORV_LOG("The Emmc exist.");
        }
        snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s", kMtdDirectoryDevice);
        gPatchInfoCount =
            UPDTPatchInfoLoad(gPatchInfo, UPDT_PATCHINFO_ROWS, gMtdPatchInfoTemplate, UPDT_MTD_PATCHINFO_COUNT);
        UPDTMtdDeviceTableInit();
        CORV_LOG("This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
    }

    // The patch directory must still be there before the flash is touched.
    const int current = OpenCurrentDir();
    if (current < 0) {
        return Fail(flow, 1, 'A');
    }
    close(current);
    if (!ReenterPatchDir(flow)) {
        return Fail(flow, 3, 'A');
    }
    UPDTProgressSet('A', 10);
    return Next::Continue;
}

// The flash stage from the driver's buffer on; the patch directory is
// reached through the directory held.
Next FlashStage(Flow &flow)
{
    const bool bootPartitions = gBootPartitionsExist != 0;
    if (!MtdDriverBuffer(1)) {
        return Fail(flow, 23, 'A');
    }

    UPDTProgressSet('P', 0);
    if (CORVRedBootUpdCheckAndApply() != 0) {
        CORV_LOG("fail to check if the uboot update is needed");
        return Fail(flow, 19, 'P');
    }
    if (bootPartitions) {
        return BootPartitionStage(flow);
    }
    if (gSupportEmmcBoot && !EmmcStage(flow)) {
        return Next::Final;
    }
    const Next next = MtdStage(flow);
    // The MTD step failed before it wrote anything: the boot images it
    // installed would otherwise stay new beside the old boot loader and
    // nothing staged.
    if (next == Next::Final && gSupportEmmcBoot && !gIsGroupUpdate && !flow.flashOfStoppedRun) {
        RestoreEmmcImages();
    }
    return next;
}

// After a failed update from build 7135 the package services must not keep
// the upgrade as their reason.
void ResetPackageUpgradeReason()
{
    char szBuild[16] = {};
    if (WLIBCFileGetKeyValue(corv::kVersionFile, "buildnumber", szBuild, sizeof szBuild, 0) < 0) {
        CORV_LOG("Failed to get build number [0x%04X %s:%d]", WLIBCErrCodeGet(),
                 corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
    }
    if (strcmp(szBuild, kResetBuild) != 0) {
        CORV_LOG("No need to reset reason for v.%s ", szBuild);
        return;
    }
    CORV_LOG("Start reset reason for v.%s ", szBuild);
    SzList *services = WLIBCSzListAlloc(1024);
    SzList *custom = WLIBCSzListAlloc(1024);
    if (services == nullptr || custom == nullptr) {
        CORV_LOG("Failed to alloc list [0x%04X %s:%d]", WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
                 WLIBCErrLineGet());
        WLIBCSzListFree(services);
        WLIBCSzListFree(custom);
        return;
    }
    if (CORVServiceEnum(&services) != 0) {
        CORV_LOG("Failed to enum service [0x%04X %s:%d]", WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
                 WLIBCErrLineGet());
    } else {
        for (int i = 0; i < services->count; ++i) {
            const char *szName = WLIBCSzListGet(services, i);
            if (szName == nullptr || !CORVServiceIsPackage(szName)) {
                continue;
            }
            WLIBCSzListClear(custom);
            if (CORVServiceCfgConfigInfoGet(szName, SERVICE_CFG_INFO_CUSTOM, &custom) != 0) {
                CORV_LOG("Failed to get info of %s [0x%04X %s:%d]", szName, WLIBCErrCodeGet(),
                         corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
                continue;
            }
            const int index = WLIBCSzListFind(custom, kUpgradeReason);
            if (index < 0) {
                continue;
            }
            if (WLIBCSzListRemove(custom, index) == nullptr ||
                CORVServiceCfgConfigInfoSet(szName, SERVICE_CFG_INFO_CUSTOM, custom) != 0) {
                CORV_LOG("Failed to reset %s [0x%04X %s:%d]", szName, WLIBCErrCodeGet(),
                         corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
            }
        }
    }
    WLIBCSzListFree(services);
    WLIBCSzListFree(custom);
}


// The patch's VERSION is read in the directory judged at the first entry,
// through the descriptor held (ThroughHeldDir): its absolute name is looked
// up again from the top, where another account that can rename a directory
// above the patch can put another root's tree (an older patch) under it for
// just as long as the read takes.
Next Checks(Flow &flow)
{
    const ThroughHeldDir held;
    if (!flow.options.smallUpdate && !gIsGroupUpdate) {
        const int code = CheckPackageSize(gIsNetInstall, &flow.patch);
        if (code != 0) {
            const int err = errno;
            CORV_LOG("fail to analyze, error = %d, %s", code, strerror(err));
            return Fail(flow, code, 'A');
        }
    }
    if (flow.options.smallUpdate && UPDTCheckSmallUpdateUnique() != 0) {
        return Fail(flow, 12, 'A');
    }
    return Next::Continue;
}

// The patch files this run will read, before anything is written; a refusal
// leaves everything as it was, so the state stays 'A'.
Next CheckPatchFiles(Flow &flow, bool flash)
{
    const bool small = flow.options.smallUpdate != 0;
    int what = flash ? UPDT_CHECK_IMAGES : 0;
    if (!gIsGroupUpdate && !small) {
        what |= UPDT_CHECK_PAYLOADS;
    }
    if (small) {
        what |= UPDT_CHECK_SAS_TOOL;
    }
    const int code = UPDTCheckPatchFiles(what);
    return code == 0 ? Next::Continue : Fail(flow, code, 'A');
}

// The maker's own tool, when the patch brings one; its result is only logged.
// It runs as every program the run starts does, with "/" as its working
// directory and the same arguments, but it is reached through the patch
// directory judged ("/proc/self/fd/<n>/updater_manutil", the descriptor
// kept open across the start, also for the shell of a script): the
// absolute path is looked up again from the top, where a directory above
// the patch that another account can write lets that account put another
// directory under the same name once the check is done.
void RunMakerTool(const Flow &flow)
{
    char szPath[4096];
    struct stat st{};
    if (!corv::FormatWhole(szPath, sizeof szPath, "%s/%s", gszPatchDir, kManutil) ||
        fstatat(flow.patchDir.get(), kManutil, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    CORV_LOG("%s exist, execute %s", kManutil, kManutil);
    // Without close-on-exec, unlike the descriptor held.
    const corv::UniqueFd inherited(fcntl(flow.patchDir.get(), F_DUPFD, 3));
    char szReached[64];
    if (!inherited.valid() ||
        !corv::FormatWhole(szReached, sizeof szReached, "/proc/self/fd/%d/%s", inherited.get(), kManutil) ||
        WLIBCExecl(szReached, PROC_FORK_DEFAULT, gszPatchDir, gszWorkVolume, static_cast<const char *>(nullptr)) !=
            0) {
        CORV_LOG("Fail to execute %s", szPath);
    }
}

// The post-action: the recover patch for system migration, then the payloads
// staged on the work volume.
Next PostAction(Flow &flow)
{
    flow.state = 'C';
    UPDTProgressSet('C', 0);
    const bool small = flow.options.smallUpdate != 0;
    if (gIsGroupUpdate) {
        if (small) {
            UPDTCopySasTool();
        }
        return Next::Continue;
    }
    if (!small || flow.options.recoverBackup) {
        if (!WLIBCConfIsPlugboxEdition() && UPDTBackupRecoverPatch() != 0 && WLIBCConfSupportDualHead()) {
            CORV_LOG("Failed to backup image");
            return Fail(flow, 61, 'C', Next::RollBack);
        }
        if (small) {
            UPDTCopySasTool();
        } else if (UPDTExtractPackages(&flow.patch, flow.options.decompress) < 0) {
            CORV_LOG("Fail to move/extract hda1 and packages!!");
            return Fail(flow, 26, 'C', Next::RollBack);
        }
        return Next::Continue;
    }
    UPDTCopySasTool();
    return Next::Continue;
}

// Puts back what the flash stage changed and removes what was staged; true
// when everything was put back.
bool RollBack(Flow &flow)
{
    if (gIsGroupUpdate || flow.noRollBack) {
        return true;
    }
    bool whole = !gSupportEmmcBoot || RestoreEmmcImages();
    if (UPDTRollBack(flow.fis.get(), flow.fisCount) < 0) {
        CORV_LOG("UPDTRollBack() fail");
        // Without a flash directory (the boot-partition branch) there was
        // nothing to write back.
        whole = whole && flow.fisCount <= 0;
    }
    UPDTRemoveUpgradeFiles();
    return whole;
}

// After a roll-back that could not put everything back, the backups are the
// only copies of what the box ran before.
void KeepBackups()
{
    CORV_LOG("the roll-back is incomplete: the flash backup stays in %s/%s", UPDTShownName(gszPatchDir).c_str(),
             kFlashBackupDir);
    if (gSupportEmmcBoot) {
        CORV_LOG("the roll-back is incomplete: the boot images' backup stays in %s/%s", gszWorkVolume,
                 UPDT_BOOT_BACKUP_DIR);
    }
}

void RemoveFlashBackup()
{
    // The boot images' record goes first (see BackUpEmmcImages).
    char szRecord[4096];
    if (gSupportEmmcBoot && !gIsGroupUpdate && (!BootRecordPath(szRecord) || CORVBootBackupRecordRemove(szRecord) != 0)) {
        CORV_LOG("fail to remove %s [%d]", kBootRecordDir, -1);
        return;
    }
    char szPath[4096];
    if (!corv::FormatWhole(szPath, sizeof szPath, "%s/%s", gszPatchDir, kFlashBackupDir)) {
        CORV_LOG("fail to remove %s [%d]", kFlashBackupDir, -1);
        return;
    }
    // A retry keeps a backup with the mark as the flash from before this
    // run: the mark goes before any copy does.
    if (UPDTFlashBackupUnmark() != 0) {
        CORV_LOG("fail to remove %s [%d]", UPDTShownName(szPath).c_str(), -1);
        return;
    }
    const int result = WLIBCExec("/bin/rm", "-rf", szPath, nullptr, nullptr);
    if (result != 0) {
        CORV_LOG("fail to remove %s [%d]", UPDTShownName(szPath).c_str(), result);
    }
}

// Every exit of the flow ends here; with no start directory only the report
// of the result is left.
int Finish(Flow &flow)
{
    UPDTReleaseCheckedFiles();
    UPDTReleaseRunDir();
    UPDTLetGoPatchDir();
    if (flow.startDir >= 0) {
        if (!MtdDriverBuffer(0)) {
            flow.code = 23;
        }
        flow.fis.reset();
        flow.fisCount = 0;
        if (fchdir(flow.startDir) != 0) {
            flow.code = 2;
        }
        close(flow.startDir);
        flow.startDir = -1;
    }
    if (flow.code != 0) {
        ResetPackageUpgradeReason();
        char szMessage[256];
        snprintf(szMessage, sizeof szMessage, "Failed to accomplish the update! (errno = %d)", flow.code);
        CORV_LOG("%s", szMessage);
        UPDTLogWrite(szMessage);
    }
    if (UPDTSyncRootFs() != 0) {
        CORV_LOG("Failed to flush root fs");
    }
    UPDTProgressSet(flow.state, -flow.code);
    return flow.code;
}

// From the second entry to the run's end (the flash backup, the images,
// the staging, the roll-back and the removal of the backup) the patch is
// reached only through the directory judged. next: where the run stands
// at the second entry.
void FromTheSecondEntry(Flow &flow, bool flash, Next next)
{
    const ThroughHeldDir held;
    if (next == Next::Continue && flash) {
        next = FlashStage(flow);
    }
    if (next == Next::Continue) {
        next = PostAction(flow);
    }
    if (next == Next::Continue) {
        UPDTProgressSet('C', 100);
        CORV_LOG("==== Finish updater post-action ====");
        UPDTPostActionExtra();
        flow.state = flow.options.shutdown ? 'S' : 'R';
        UPDTProgressSet(flow.state, 0);
        CORV_LOG("%s", kCongratulations);
        UPDTLogWrite(kCongratulations);
        // A late lock failure of the boot partition leaves a code behind.
        next = flow.code == 0 ? Next::Continue : Next::RollBack;
    }
    if (next != Next::Final) {
        bool removeBackup = true;
        if (next == Next::RollBack && !RollBack(flow)) {
            removeBackup = false;
            KeepBackups();
        }
        if (removeBackup) {
            RemoveFlashBackup();
        }
    }
}

} // namespace

void UPDTPostActionExtra(void) {}

int UPDTUpdateFlow(const UPDTFLOWOPTIONS *pOptions)
{
    static const UPDTFLOWOPTIONS kNoOptions{"", 0, 0, 0, 0};
    Flow flow(pOptions != nullptr ? *pOptions : kNoOptions);
    const corv::UniqueFd updateLock = TakeUpdateLock();
    if (!updateLock.valid()) {
        return RefuseSecondUpdate();
    }
    // The run reaches the patch directory it holds through "/proc" (see
    // UPDTHoldPatchDir): where that cannot work, nothing is touched, not
    // even what stopped runs left.
    if (!UPDTReachableThroughProc(updateLock.get())) {
        Fail(flow, 3, 'A');
        return Finish(flow);
    }
    // No other update is alive now: a directory of one, or what one was
    // writing on the work volume, is what a run that did not end left.
    UPDTClearStaleRunDirs();
    UPDTClearStoppedRunLeftovers();

    flow.startDir = OpenCurrentDir();
    if (flow.startDir < 0) {
        Fail(flow, 1, 'A');
        return Finish(flow);
    }
    const char *szProgram = flow.options.szProgram != nullptr ? flow.options.szProgram : "";
    if (!PatchDirFromProgram(szProgram) || !EnterPatchDir(flow)) {
        Fail(flow, 3, 'A');
        return Finish(flow);
    }

    Next next = Checks(flow);
    bool flash = false;
    if (next == Next::Continue) {
        RunMakerTool(flow);
        flash = !PatchFileExists(flow, kNoFlashUpdate);
        next = CheckPatchFiles(flow, flash);
        if (next == Next::Continue && !flash) {
            // The maker's tool has run: what it left is judged as the flash
            // stage judges it, before anything is staged.
            if (!ReenterPatchDir(flow)) {
                next = Fail(flow, 3, 'A');
            } else {
                CORV_LOG("==== Skip flash update ====");
                flow.noRollBack = true;
            }
        } else if (next == Next::Continue) {
            CORV_LOG("==== Start flash update ====");
            next = EnterFlashStage(flow);
        }
    }
    if (next != Next::Final) {
        FromTheSecondEntry(flow, flash, next);
    }
    return Finish(flow);
}
