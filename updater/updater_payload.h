// What the update flow puts in place besides the flash: the boot images on a
// file-system boot partition, the payloads staged on the work volume for the
// next boot, and the recover patch kept for system migration.
#pragma once

#include "updater.h"
#include "updater_flash.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the update flow mounts the boot partition while the images change.
#define UPDT_BOOT_MOUNT_POINT "/tmp/bootmnt"
// The boot partition of the eMMC boards.
#define UPDT_EMMC_BOOT_DEVICE "/dev/sda4"
// The installed boot images saved on the work volume.
#define UPDT_BOOT_BACKUP_DIR "corvb@ckup"
// Bytes of one name slot of UPDTGetSysPatchFileNames.
#define UPDT_PATCH_FILE_NAME_SIZE 256

// Boot images, on the entries copied from the boot-image template. Every
// step works on the names the install writes (an entry's `file`: the ramdisk
// is "rd.bin" on the partition too). Init, backup and install stop at their
// first failure; restore tries every entry.
// Plans the entries from the patch directory (the current directory): 0 or -1.
int CORVBootInitPatch(PATCHINFO *pEntries, int cEntries);
// Saves the partition's file under each name the install will write into
// "<work volume>/corvb@ckup" (root's own directory no one else may write), or
// notes it absent, and keeps the partition's "checksum.corv" in memory, for
// the restore: 0 or -1.
int CORVBootBackupPatch(PATCHINFO *pEntries, int cEntries);
// Keeps this run's record of the boot images (a copy of what stood under
// each name the install writes, the list too, and the names that stood
// nowhere) in the directory given, root's own, marked whole once it is on
// disk; after CORVBootBackupPatch, before the install. 0 or -1.
int CORVBootBackupRecordIn(const char *szDir);
// Instead of the backup: takes up the whole record a stopped run kept in the
// directory given. The restore then puts back every name that run's install
// wrote, as it stood before that run. 0, or -1 with errno ENOENT when no
// record is marked whole there, else another errno.
int CORVBootBackupTakeUp(PATCHINFO *pEntries, int cEntries, const char *szDir);
// Removes that record, its mark first: 0, or -1 when the mark stays.
int CORVBootBackupRecordRemove(const char *szDir);
// Installs the images and rebuilds the partition's "checksum.corv" (not on a
// small update), recording for the restore each name it wrote and whether
// the partition had a file there: 0, -1, or the positive exit code of a
// version-record reader.
int CORVBootInstallPatch(PATCHINFO *pEntries, int cEntries, int isSmallUpdate);
// Undoes exactly what the install of this run did: removes what it added,
// puts back what it overwrote (from the backup this run made; the list from
// memory) and touches nothing else. A run that made no backup changes
// nothing. 0 when everything was undone, else -1.
int CORVBootRestorePatch(PATCHINFO *pEntries, int cEntries);
// The check after a small update's install, which leaves the partition's
// "checksum.corv" as it was: every image installed matches the patch's
// lines of it. 0 or -1.
int CORVBootVerifyInstalled(const PATCHINFO *pEntries, int cEntries);

// What UPDTCheckPatchFiles looks at: the images of the board's flash stage,
// the payloads the staging moves, the SAS tool a small update copies.
#define UPDT_CHECK_IMAGES 0x1
#define UPDT_CHECK_PAYLOADS 0x2
#define UPDT_CHECK_SAS_TOOL 0x4
// Before anything is written: every patch file the update will read is a
// regular file (a payload directory: a tree of them) inside the patch
// directory; every image has a line in the patch's "checksum.corv" and,
// like the root archive, matches each line that names it; a root archive
// the list names is there. The checksum tool runs once for all of them. The
// images are checked as private copies, which the flash stage then writes;
// the root archive stays open for the staging (see UPDTCheckedRootArchive).
// The current directory is the patch directory. 0, or the exit code of the
// step that reads the refused file (19 images, 26 payloads).
int UPDTCheckPatchFiles(int what);
// Closes and removes what the check kept; the update flow's end.
void UPDTReleaseCheckedFiles(void);

// Stages the root archive (decompressed, or moved when the work volume lacks
// room or the sizes are unknown) with its "checksum.corv", and moves the
// other payloads. Every payload is first put together whole in the
// staging's own directory on the work volume ("<work volume>/corvst@ging",
// root's, marked as the update's), then put at its name in one rename, the
// payload an earlier run staged there taken into that directory until the
// run's end; what this run gives up of the patch is recorded there first,
// so that a retry of the same patch after a stop keeps what was staged
// whole and stages only the rest. A name this run stages nothing for keeps
// what stands there; a member the patch lists that is neither in it nor
// staged by its run fails the staging. 0; -1 after undoing what it staged.
int UPDTExtractPackages(const PATCHVERINFO *pPatch, int isForceDecompress);
// Writes the one-line "checksum.corv" next to a staged archive: 0 or -1.
int UPDTWriteStagedChecksum(const char *szArchive);
// Undoes what this run staged on the work volume: its payloads taken from
// their names (what it took out of the patch given back), and what an
// earlier run had staged there put back, each exchanged in one step. After
// UPDTNoteFlashBackupOfStoppedRunKept, also what a stopped run of the same
// patch staged. A run that staged nothing changes nothing. Failures are
// logged.
void UPDTRemoveUpgradeFiles(void);
// The flash stage kept the flash backup a stopped run left: a roll-back of
// this run puts back the flash from before that run, and UPDTRemoveUpgradeFiles
// then also undoes what that run staged.
void UPDTNoteFlashBackupOfStoppedRunKept(void);
// At the run's end: what this run staged stays, the members it copied
// across file systems leave the patch, and what it took out of the way (an
// earlier run's payloads) goes with the staging's own directories, whose
// mark and record leave the directory's name in one rename. Called by
// UPDTReleaseRunDir.
void UPDTReleaseStaging(void);
// Clears what a run that did not end (a power cut, a kill) left on the work
// volume: in the staging's own directory (only when it carries the update's
// mark) everything but the payloads its record names, which a retry of the
// same patch keeps, and the earlier payloads it set aside, which a retry's
// roll-back puts back; the directory a run's end renamed away; at the names of the staging's directories (this
// version's and the work directories of earlier ones) anything that is not
// such a directory is moved aside, never emptied, and a mount is left as it
// is; and the files it was writing into the boot images' backup. Only the
// holder of the one-update lock may call it, before anything counts the
// volume's room.
void UPDTClearStoppedRunLeftovers(void);

// Copies the patch to "/.corv/patch" of the installed system's partition
// (mounted at "/tmpRoot") with its checksum lines. The current directory is
// the patch directory. 0, or -1 after logging.
int UPDTBackupRecoverPatch(void);
// The small update's copy of "sas_fw_upgrade_tool" to the work volume, put
// together in the staging's own directory and put at its name in one step;
// failures are only logged, and leave no older tool at the name.
void UPDTCopySasTool(void);

// Lists the patch files kept in the recover patch into 256-byte slots:
// 0; -1 bad arguments; -5 the directory cannot be opened; -7 the array is full.
int UPDTGetSysPatchFileNames(const char *szDir, char (*rgszPathInfo)[UPDT_PATCH_FILE_NAME_SIZE], size_t cbPathInfo,
                             int *pCount);
// "/bin/mv -f from to": 0 or -1.
int UPDTMove(const char *szFrom, const char *szTo);

#ifdef __cplusplus
}

#include <string>

// Where a step reads an image of the patch from: the copy the patch check of
// this run made and checked, so that what is written is what was checked.
// Without a check of the images in this process (a step run on its own) it
// is the patch's own file, relative to the patch directory. Empty when the
// check ran and the patch carried no such image then.
std::string UPDTImageSource(const char *szFile);

// The root archive as the patch check opened it.
struct UPDTCheckedArchive {
    bool checked = false; // the check looked at the payloads
    int fd = -1;          // the archive, owned by the check; -1: the patch had none
    std::string crc;      // the checksum tool's first two fields for its bytes
    std::string size;
};
const UPDTCheckedArchive &UPDTCheckedRootArchive();
#endif
