// The two files the upgrade service reads while the updater runs, and the
// flushes around the flash work.
#include "corelib.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib.h"
#include "shared_dir.h"
#include "unique_fd.h"
#include "updater.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kProgressFile = "/tmp/update.progress";
constexpr const char *kMessageFile = "/tmp/update.message";
constexpr int kLockRetries = 20;
constexpr useconds_t kLockPauseMicros = 337;
// The service takes what these files say for the updater's word, so they
// hold only records of root's, in root's own file: anything else at the
// name in the shared "/tmp" (another account's file, which that account
// could write or hold locked, a link, a FIFO, a directory) is replaced by a
// new empty file of root's before the first record goes in.
constexpr mode_t kReportMode = 0644;

} // namespace

int UPDTFileWriteLocked(const char *szPath, const char *szText, int retry)
{
    // Opened without following a link and without blocking, and only while
    // it is still the file just put in place.
    if (!corv::MakeRootRegularFile(szPath, kReportMode)) {
        return -1;
    }
    corv::UniqueFd fd = corv::OpenRegularNoFollow(szPath, O_RDWR, nullptr, corv::FileOwner::Root);
    if (!fd.valid()) {
        return -1;
    }
    // The service reads the file while we run: never block it, give up
    // after a few short tries instead.
    int tries = retry ? kLockRetries : 0;
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (tries-- <= 0) {
            return -2;
        }
        CORVPlatformRetryPause(kLockPauseMicros);
    }
    // Written in place at the start, without truncating, while the lock is
    // held.
    const size_t length = strlen(szText);
    const int result = pwrite(fd.get(), szText, length, 0) == static_cast<ssize_t>(length) ? 0 : -3;
    flock(fd.get(), LOCK_UN);
    if (result == 0) {
        CORVPlatformFileWritten(szPath, szText);
    }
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
    // The key=value writer follows links and keeps the old file's owner: the
    // file must be root's own first.
    if (!corv::MakeRootRegularFile(kMessageFile, kReportMode)) {
        return -1;
    }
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
