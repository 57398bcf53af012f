// The root archive unpacked onto the work volume: only when the payloads
// fit with room to spare (or -x says so), in a child that reads the archive
// through the descriptor the patch check opened, with the copy progress
// reported once a second; what is unpacked must still be what was checked.
#include "child_wait.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "shell_command.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace staging {

// Room the work volume keeps beyond the payloads before the archive is
// decompressed there.
constexpr int64_t kSpareKB = 10240;

// The patch's sizes are its own: a sum that would overflow stops at the
// limit, which no volume holds.
int64_t SaturatingSum(std::initializer_list<int64_t> values)
{
    int64_t total = 0;
    for (const int64_t value : values) {
        if (__builtin_add_overflow(total, value, &total)) {
            total = value > 0 ? INT64_MAX : INT64_MIN;
        }
    }
    return total;
}

// Whether the payloads fit the work volume decompressed, with room to spare.
bool ShouldDecompress(const PATCHVERINFO &patch)
{
    const int64_t total = SaturatingSum(
        {patch.extractSize, patch.packageExtractSize, patch.indexdbExtractSize, patch.hdpackImgExtractSize});
    if (total <= 0) {
        CORV_LOG("Bad parameters %lld", static_cast<long long>(total));
        return false;
    }
    struct statfs fs;
    if (statfs(gszWorkVolume, &fs) != 0) {
        CORV_LOG("Failed to statfs %s [%m]", gszWorkVolume);
        return false;
    }
    const uint64_t freeKB = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) / 1024;
    const uint64_t requireKB = static_cast<uint64_t>(SaturatingSum({total, kSpareKB}));
    if (requireKB <= freeKB) {
        return true;
    }
    CORV_LOG("Require %llu KB > free space %llu KB", static_cast<unsigned long long>(requireKB),
             static_cast<unsigned long long>(freeKB));
    return false;
}

// The copy percentage of the decompression, scaled to the first 70 of the
// staging's 'C' records. An unknown extract size gives no percentage.
int DecompressProgress(int64_t cbTarget, int64_t extractKB)
{
    if (extractKB <= 0) {
        return 0;
    }
    int64_t percent = (100 * (cbTarget / 1024)) / extractKB;
    if (percent > 1000) {
        percent = 1000; // reported capped at 100 anyway
    }
    return static_cast<int>(static_cast<double>(percent) * 0.7);
}

// SIGCHLD held back while the decompression runs, so that the wait for the
// child's end can have a time-out: the signal stays pending until taken.
class ChildEndSignal {
public:
    ChildEndSignal()
    {
        sigemptyset(&childEnd_);
        sigaddset(&childEnd_, SIGCHLD);
        blocked_ = sigprocmask(SIG_BLOCK, &childEnd_, &saved_) == 0;
    }
    ~ChildEndSignal()
    {
        if (blocked_) {
            sigprocmask(SIG_SETMASK, &saved_, nullptr);
        }
    }
    ChildEndSignal(const ChildEndSignal &) = delete;
    ChildEndSignal &operator=(const ChildEndSignal &) = delete;

    // The mask the process had, for the child.
    const sigset_t &Saved() const { return saved_; }

    // Until a child ends (or another SIGCHLD comes), at most one second.
    void Wait() const
    {
        if (!blocked_) {
            CORVPlatformSleep(1);
            return;
        }
        const struct timespec second = {1, 0};
        sigtimedwait(&childEnd_, nullptr, &second);
    }

private:
    sigset_t childEnd_{};
    sigset_t saved_{};
    bool blocked_ = false;
};

// Starts the decompressing child: the shell with the command, the archive
// on its standard input, its output and errors on "/dev/null", the signal
// mask the process had. Spawned rather than forked: a copy of the updater
// would only start the shell. The child, or -1 with errno.
pid_t SpawnDecompressor(const char *szCmd, int archive, const sigset_t &mask)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int error = posix_spawn_file_actions_adddup2(&actions, archive, STDIN_FILENO);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        error = error != 0 ? error : posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    error = error != 0 ? error : posix_spawnattr_setsigmask(&attributes, &mask);
    error = error != 0 ? error : posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(szCmd), nullptr};
    error = error != 0 ? error : posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Unpacks the root archive (the open descriptor) into the target in a
// child while reporting the copy progress once a second; goes on as soon as
// the child ends. True only when the child exited with status 0. The log
// names the archive and the staged name (szShown), which outlive the run.
bool Decompress(int archive, const char *szTarget, const char *szShown, int64_t extractKB)
{
    char szCmd[kPathSize];
    char szShownCmd[kPathSize];
    const std::string target = Quoted(szTarget);
    snprintf(szShownCmd, sizeof szShownCmd, "/usr/bin/xz -cd %s > %s", kRootArchive, szShown);
    if (!corv::FormatWhole(szCmd, sizeof szCmd, "/usr/bin/xz -cd > %s", target.c_str())) {
        CORV_LOG("UPDTExecute(%s) fail.", szShownCmd);
        return false;
    }
    if (lseek(archive, 0, SEEK_SET) != 0) {
        CORV_LOG("UPDTExecute(%s) fail.", szShownCmd);
        return false;
    }
    const corv::ChildWaitAllowed waitable;
    const ChildEndSignal childEnd;
    const pid_t pid = SpawnDecompressor(szCmd, archive, childEnd.Saved());
    if (pid < 0) {
        CORV_LOG("UPDTExecute(%s) fail.", szShownCmd);
        return false;
    }

    int64_t cbSeen = 0;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            break;
        }
        if (ended < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        struct stat st;
        if (stat(szTarget, &st) == 0) {
            cbSeen = static_cast<int64_t>(st.st_size);
        } else if (errno != ENOENT) {
            CORV_LOG("failed to stat %s, err=%m", szTarget);
        }
        UPDTProgressSet('C', DecompressProgress(cbSeen, extractKB));
        childEnd.Wait();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        CORV_LOG("UPDTExecute(%s) fail.", szShownCmd);
        return false;
    }
    return true;
}

// The archive's bytes must still be those its check summed: a program the
// run started since may have written the file in place. Summed after the
// child has read them, so that no change before or during the unpacking
// goes unseen.
bool StillAsChecked(int archive, const std::string &crc, const std::string &size)
{
    std::string crcNow;
    std::string sizeNow;
    if (!updt::SumDescriptor(archive, &crcNow, &sizeNow)) {
        CORV_LOG("cksum of %s failed", kRootArchive);
        return false;
    }
    if (crcNow != crc || sizeNow != size) {
        CORV_LOG("%s changed after its check", kRootArchive);
        return false;
    }
    return true;
}

} // namespace staging
