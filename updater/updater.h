// The updater's process-wide settings and the routines its parts share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sizes of the process-wide settings, terminating NUL included.
#define UPDT_WORK_VOLUME_SIZE 32
#define UPDT_PATCH_DIR_SIZE 256
#define UPDT_LANGUAGE_SIZE 8
#define UPDT_PROGRAM_PATH_SIZE 1024

extern int gIsNetInstall;
extern int gSupportEmmcBoot;
extern int gIsGroupUpdate;
extern char gszWorkVolume[UPDT_WORK_VOLUME_SIZE];
extern char gszPatchDir[UPDT_PATCH_DIR_SIZE];
extern char gszLanguage[UPDT_LANGUAGE_SIZE];
extern char gszProgramPath[UPDT_PROGRAM_PATH_SIZE];
// Whether the board has the dedicated boot partitions, asked once at start-up.
extern int gBootPartitionsExist;

// Exit codes of the checks, shared by the update flow and the on-disk check.
enum {
    UPDT_ERR_MOUNT_ROOT = 5,
    UPDT_ERR_SYS_VERSION = 6,
    UPDT_ERR_PATCH_VERSION = 7,
    UPDT_ERR_SYS_UNIQUE = 8,
    UPDT_ERR_PATCH_UNIQUE = 9,
    UPDT_ERR_BUILD = 10,
    UPDT_ERR_UNIQUE_DIFFERS = 12,
    UPDT_ERR_MAJOR_VERSION = 13,
    UPDT_ERR_SPACE = 16,
    UPDT_ERR_MIN_VERSION = 20,
};

// The version record of an installed system.
typedef struct SYSVERINFO {
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t version; // major x 100 + minor % 100
    int32_t buildNumber;
    int32_t buildPhase;
    char szProductVersion[33];
    char szUnique[129];
    char szOsName[9];
} SYSVERINFO;

// The version record of a patch; the extract sizes are in KB.
typedef struct PATCHVERINFO {
    char szUnique[129];
    char szProductVersion[33];
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t buildPhase;
    int32_t buildNumber;
    int32_t version;
    int64_t extractSize;
    int64_t packageExtractSize;
    int64_t indexdbExtractSize;
    int64_t hdpackImgExtractSize;
} PATCHVERINFO;

// The option flags the update flow reads.
typedef struct UPDTFLOWOPTIONS {
    const char *szProgram; // the first command-line word
    int smallUpdate;       // -r
    int recoverBackup;     // -i
    int shutdown;          // -s
    int decompress;        // -x
} UPDTFLOWOPTIONS;

// The program's entry: parses the options and runs one mode; its result is
// the exit status.
int UPDTMain(int argc, char **argv);

// The modes main hands over to; each returns the exit status.
int UPDTUpdateFlow(const UPDTFLOWOPTIONS *options);
int UPDTCheckCompatibility(void);
// kind 1 runs the pre-upgrade hooks, any other the post-upgrade ones.
int HookRunAll(int kind);

// The exit status of one shell command; -1 when it could not be started or
// was killed by a signal. A command that only starts one program by its
// absolute path (corv::SplitSimpleCommand) starts it without a shell.
int UPDTShellStatus(const char *szCmd);
// Runs one shell command: 0 when it ran and exited with status 0, else -1.
int UPDTExecute(const char *szCmd);
// Unmounts a mount point; the unmount command's exit status.
int UPDTUmount(const char *szMountPoint);
// Mounts the installed system's partition at "/tmpRoot".
int UPDTMountRootPartition(const char *szDevPath);
// One line of the update log "/var/log/corvupdate.log".
void UPDTLogWrite(const char *szMessage);

// The progress record "%c:%d:" and six blanks in "/tmp/update.progress":
// 0; -1 the file cannot be opened; -2 the lock was not obtained; -3 the write
// failed.
int UPDTProgressSet(char state, int value);
int UPDTFileWriteLocked(const char *szPath, const char *szText, int retry);
int UPDTMessageSet(const char *szKey, const char *szValue);
// The user-facing sentence of "/tmp/update.message": 0, or -1.
int UPDTExtraMessageSet(const char *szSentence);
int UPDTSyncRootFs(void);
int CORVSyncCmd(int dump);

// Version records: 0, or -1 with an exit code in *pError.
int UPDTGetSysVerInfo(const char *szRoot, SYSVERINFO *pInfo, int *pError);
int UPDTGetPatchVerInfo(const char *szDir, PATCHVERINFO *pInfo, int *pError);
// The major, minimum-version and build rules: 0, or -1 with an exit code.
int UPDTCheckVersion(const SYSVERINFO *pSys, const PATCHVERINFO *pPatch, int isNetInstall, int isDiskCheck,
                     int *pError);
// 1 when a system partition of this many sectors is enlarged at next boot.
int UPDTIsSysPartitionResizable(uint64_t sectors);
// 1 when the system partition holds needKB with 10 MB to spare, else 0.
int UPDTCheckSysPartitionSpace(int64_t needKB);
// Every check of a full update in order: 0, or the first failing exit code.
// The patch record is filled for the staging.
int CheckPackageSize(int isNetInstall, PATCHVERINFO *pPatch);
// The only check of a small update (-r): 0, or UPDT_ERR_UNIQUE_DIFFERS.
int UPDTCheckSmallUpdateUnique(void);
// Dotted versions: 1 a is newer, -1 b is newer, 0 equal.
int UPDTCompareVersionString(const char *szA, const char *szB);

// Verifies a directory against its "checksum.corv": 0, or -1.
int CORVBootVerifyPatch(const char *szDir);

#ifdef __cplusplus
}
#endif
