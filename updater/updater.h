// The updater's process-wide settings and the routines its parts share.
#pragma once

#include <stddef.h>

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

// The program's entry: parses the options and runs one mode; its result is
// the exit status.
int UPDTMain(int argc, char **argv);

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

#ifdef __cplusplus
}
#endif
