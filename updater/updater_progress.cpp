// The two files the upgrade service reads while the updater runs, and the
// flushes around the flash work.
#include "corelib.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib.h"
#include "unique_fd.h"
#include "updater.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char *kProgressFile = "/tmp/update.progress";
constexpr const char *kMessageFile = "/tmp/update.message";
constexpr int kLockRetries = 20;
constexpr useconds_t kLockPauseMicros = 337;

} // namespace

int UPDTFileWriteLocked(const char *szPath, const char *szText, int retry)
{
    FILE *file = fopen(szPath, "r+");
    if (file == nullptr) {
        file = fopen(szPath, "w");
    }
    if (file == nullptr) {
        return -1;
    }
    // The service reads the file while we run: never block it, give up
    // after a few short tries instead.
    const int fd = fileno(file);
    int tries = retry ? kLockRetries : 0;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (tries-- <= 0) {
            fclose(file);
            return -2;
        }
        CORVPlatformRetryPause(kLockPauseMicros);
    }
    // The record must be in the file while the lock is still held.
    int result = (fputs(szText, file) == EOF || fflush(file) != 0) ? -3 : 0;
    flock(fd, LOCK_UN);
    fclose(file);
    return result;
}

int UPDTProgressSet(char state, int value)
{
    if (value > 100) {
        value = 100;
    }
    // Room for any int, though the values written give at most 12 characters.
    char record[24];
    snprintf(record, sizeof record, "%c:%d:      ", state, value);
    return UPDTFileWriteLocked(kProgressFile, record, 1);
}

int UPDTMessageSet(const char *szKey, const char *szValue)
{
    char text[1024];
    snprintf(text, sizeof text, "%s=\"%s\"", szKey, szValue);
    return UPDTFileWriteLocked(kMessageFile, text, 1);
}

int UPDTExtraMessageSet(const char *szSentence)
{
    return WLIBCFileSetKeyValue(kMessageFile, "extramsg", szSentence, "%s=\"%s\"\n") == 1 ? 0 : -1;
}

int UPDTSyncRootFs(void)
{
    corv::UniqueFd root(open("/", O_RDONLY | O_CLOEXEC));
    if (!root.valid()) {
        CORV_LOG("Open failed: %m");
        return -1;
    }
    if (syncfs(root.get()) != 0) {
        CORV_LOG("Failed syncfs: %m");
        return -1;
    }
    return 0;
}

int CORVSyncCmd(int dump)
{
    if (dump) {
        int result = CORVSysStatusDump();
        if (result < 0) {
            CORV_LOG("CORVSysStatusDump() failed");
            return result;
        }
    }
    int result = WLIBCExecl("/bin/sync", PROC_FORK_DEFAULT, nullptr);
    if (result < 0) {
        CORV_LOG("WLIBCExecl(%s)i failed", "/bin/sync");
        return result;
    }
    if (dump) {
        result = CORVSysStatusDump();
        if (result < 0) {
            CORV_LOG("CORVSysStatusDump() failed");
            return result;
        }
    }
    return 0;
}
