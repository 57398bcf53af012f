// The two files the upgrade service reads while the updater runs, and the
// flushes around the flash work.
#include "corelib.h"
#include "corv_conventions.h"
#include "atomic_rewrite.h"
#include "corv_platform.h"
#include "exception_barrier.h"
#include "hwlib.h"
#include "shared_dir.h"
#include "unique_fd.h"
#include "updater.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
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
// The most of an old file a replaced record keeps (the records are a line
// or two; a larger file is no report of this program's).
constexpr size_t kMaxKeptBytes = 64 * 1024;

// The record put in place without the lock: a new file of root's with the
// old file's bytes and the text over its start, as the write in place would
// have left it, renamed over the name. Whoever holds the lock keeps the old
// file; the next reader opens the new one. Any account can open the file
// for reading and hold a shared lock on it for as long as it likes, so a
// lock that cannot be had must not keep root's record out.
int ReplaceRecord(const char *szPath, int oldFd, const char *szText)
{
    std::string bytes(kMaxKeptBytes, '\0');
    const ssize_t got = pread(oldFd, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const size_t length = strlen(szText);
    bytes.replace(0, std::min(length, bytes.size()), szText, length);
    corv::AtomicRewrite fresh;
    if (fresh.Open(szPath) != 0 || fwrite(bytes.data(), 1, bytes.size(), fresh.Stream()) != bytes.size()) {
        CORV_LOG("fail to write a new %s [%m]", szPath);
        return -3;
    }
    if (fresh.Commit(0, 0, kReportMode) != 0) {
        CORV_LOG("fail to put a new %s in place [%m]", szPath);
        return -3;
    }
    return 0;
}

int WriteLocked(const char *szPath, const char *szText, int retry)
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
    // waiting after a few short tries instead.
    int tries = retry ? kLockRetries : 0;
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (tries-- <= 0) {
            CORV_LOG("%s stays locked: the record goes into a new file put in its place", szPath);
            const int result = ReplaceRecord(szPath, fd.get(), szText);
            if (result == 0) {
                CORVPlatformFileWritten(szPath, szText);
            }
            return result;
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

} // namespace

int UPDTFileWriteLocked(const char *szPath, const char *szText, int retry)
try {
    if (szPath == nullptr || szText == nullptr) {
        return -1;
    }
    return WriteLocked(szPath, szText, retry);
} CORV_FAIL_ON_EXCEPTION(-3)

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
