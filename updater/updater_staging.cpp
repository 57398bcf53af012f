// The update's post-action: the payloads staged on the work volume for the
// next boot (the root archive decompressed or moved, with its one-line
// "checksum.corv"), the recover patch kept on the system partition for
// system migration, and the small file helpers around them.
#include "corelib.h"
#include "child_wait.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "atomic_rewrite.h"
#include "exception_barrier.h"
#include "file_util.h"
#include "hwlib.h"
#include "malloc_ptr.h"
#include "shared_dir.h"
#include "pipe_stream.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_checksum_list.h"
#include "updater_flash.h"
#include "updater_payload.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kPathSize = 4096;
constexpr const char *kChecksumFile = "checksum.corv";
constexpr const char *kRootArchive = "hda1.tgz";
constexpr const char *kStagedTar = "CorvUpgrade.tar";
constexpr const char *kStagedTarGz = "CorvUpgrade.tar.gz";
constexpr const char *kSasTool = "sas_fw_upgrade_tool";
constexpr const char *kRootMountPoint = "/tmpRoot";
constexpr const char *kRecoverPatchDir = "/.corv/patch";
// Where a new recover patch is put together beside the old one.
constexpr const char *kNewRecoverPatchSuffix = ".new";
// Room the work volume keeps beyond the payloads before the archive is
// decompressed there.
constexpr int64_t kSpareKB = 10240;
// The recover patch keeps at most this many names.
constexpr int kRecoverNames = 32;

// Patch files that never go into the recover patch.
constexpr char kNeverKept[10][UPDT_PATCH_FILE_NAME_SIZE] = {
    "hda1.tgz",     "indexdb.txz",         "corvhdpack_img.txz", "checksum.corv", "Corvanta.sig",
    "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",  "configupdate",
};

std::string Quoted(const char *szWord)
{
    return corv::ShellQuote(szWord != nullptr ? szWord : "");
}

bool Exists(const char *szPath)
{
    return access(szPath, F_OK) == 0;
}

// "<work volume>/<name>" into a 4096-byte buffer.
bool WorkVolumePath(char (&szPath)[kPathSize], const char *szName)
{
    return corv::FormatWhole(szPath, sizeof szPath, "%s/%s", gszWorkVolume, szName);
}

void RemoveTree(const char *szPath)
{
    if (WLIBCExec("/bin/rm", "-rf", szPath, nullptr, nullptr) != 0) {
        CORV_LOG("remove %s fail [%m]", szPath);
    }
}

// "/bin/mv -f <patch dir>/<from> <work volume>/<to>", left in szCmd; 0 or -1.
int MovePayload(const char *szFrom, const char *szTo, char (&szCmd)[kPathSize])
{
    const std::string patchDir = Quoted(gszPatchDir);
    const std::string workVolume = Quoted(gszWorkVolume);
    const std::string from = Quoted(szFrom);
    const std::string to = Quoted(szTo);
    if (!corv::FormatWhole(szCmd, sizeof szCmd, "/bin/mv -f %s/%s %s/%s", patchDir.c_str(), from.c_str(),
                           workVolume.c_str(), to.c_str())) {
        return -1;
    }
    return UPDTExecute(szCmd);
}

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
// the child ends. True only when the child exited with status 0.
bool Decompress(int archive, const char *szTarget, int64_t extractKB)
{
    char szCmd[kPathSize];
    const std::string target = Quoted(szTarget);
    if (!corv::FormatWhole(szCmd, sizeof szCmd, "/usr/bin/xz -cd > %s", target.c_str())) {
        CORV_LOG("UPDTExecute(%s) fail.", szCmd);
        return false;
    }
    if (lseek(archive, 0, SEEK_SET) != 0) {
        CORV_LOG("UPDTExecute(%s) fail.", szCmd);
        return false;
    }
    const corv::ChildWaitAllowed waitable;
    const ChildEndSignal childEnd;
    const pid_t pid = SpawnDecompressor(szCmd, archive, childEnd.Saved());
    if (pid < 0) {
        CORV_LOG("UPDTExecute(%s) fail.", szCmd);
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
        CORV_LOG("UPDTExecute(%s) fail.", szCmd);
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

// "<crc> <size> <name>" as the checksum tool prints it: the fields a data
// line must start with.
bool IsToolLine(std::string_view line)
{
    size_t pos = 0;
    for (int field = 0; field < 3; ++field) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') {
            if (field < 2 && (line[pos] < '0' || line[pos] > '9')) {
                return false;
            }
            ++pos;
        }
        if (pos == start || (field < 2 && pos - start > 15)) {
            return false;
        }
    }
    return true;
}

// The checksum tool's last output line for a file in the current directory;
// empty when the tool failed or printed nothing usable.
std::string ToolLine(const char *szName)
{
    corv::PipeStreamPtr pipe(WLIBCPopen("/usr/bin/cksum", "r", "-o", "3", szName, nullptr));
    if (!pipe) {
        CORV_LOG("cksum popen failed!");
        return {};
    }
    std::string last;
    {
        corv::LineReader reader(pipe.get());
        const char *line;
        while ((line = reader.Next()) != nullptr) {
            last.assign(line, reader.Length());
        }
    }
    const int status = WLIBCPclose(pipe.release());
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) {
        last.pop_back();
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        CORV_LOG("cksum of %s failed, status=%d", szName, status);
        return {};
    }
    if (!IsToolLine(last)) {
        CORV_LOG("cksum of %s printed no checksum [%s]", szName, last.c_str());
        return {};
    }
    return last;
}

// The crc and size the staged archive must have, when its source was
// checked.
struct Expected {
    const std::string *crc = nullptr;
    const std::string *size = nullptr;
};

// Writes the checksum line into "<dir>/checksum.corv"; the current
// directory is dir. Fails rather than throws: the caller must get back to
// its own directory.
bool WriteChecksumLine(const char *szDir, const char *szName, const Expected &expected)
try {
    if (WLIBCFileIsRegular(szName) != 1) {
        CORV_LOG("%s not exists!", szName);
        return false;
    }
    const std::string toolLine = ToolLine(szName);
    if (toolLine.empty()) {
        return false;
    }
    std::string toolCrc;
    std::string toolSize;
    if (expected.crc != nullptr && (!updt::ToolLineFields(toolLine, &toolCrc, &toolSize) ||
                                    toolCrc != *expected.crc || toolSize != *expected.size)) {
        CORV_LOG("%s is not the %s that was checked", szName, kRootArchive);
        return false;
    }
    int32_t offset = -1;
    int32_t sample = 0;
    int32_t size = 0;
    if (CksumFileSample(szName, &offset, &sample, &size) != 0) {
        CORV_LOG("Failed to calculate checksum of %s", szName);
        return false;
    }
    // The checker reads the offset field back as a 32-bit number.
    const int64_t offsetField = int64_t{offset} + size;
    char szLine[256];
    if (offsetField > INT32_MAX ||
        !corv::FormatWhole(szLine, sizeof szLine, "%s %" PRId32 " %" PRId32 "\n", toolLine.c_str(),
                           static_cast<int32_t>(offsetField), sample)) {
        CORV_LOG("Failed to calculate checksum of %s", szName);
        return false;
    }

    char szFile[256];
    if (!corv::FormatWhole(szFile, sizeof szFile, "%s/%s", szDir, kChecksumFile)) {
        CORV_LOG("Failed to open file %s", szFile);
        return false;
    }
    FILE *file = fopen(szFile, "w");
    if (file == nullptr) {
        CORV_LOG("Failed to open file %s", szFile);
        return false;
    }
    bool ok = true;
    const size_t cbLine = strlen(szLine);
    if (fwrite(szLine, 1, cbLine, file) != cbLine) {
        CORV_LOG("writing unequal bytes to file");
        ok = false;
    }
    if (ok && fflush(file) != 0) {
        CORV_LOG("Failed to flush file: %m");
        ok = false;
    }
    if (ok && fsync(fileno(file)) != 0) {
        CORV_LOG("Failed to sync file: %m");
        ok = false;
    }
    if (fclose(file) != 0 && ok) {
        CORV_LOG("Failed to close file: %m");
        ok = false;
    }
    if (!ok) {
        CORV_LOG("Failed to write checksum file");
    }
    return ok;
} CORV_FAIL_ON_EXCEPTION(false)

// Copies every kept name into the new recover patch and writes its list of
// their checksum lines.
bool CopyRecoverFiles(char (*names)[UPDT_PATCH_FILE_NAME_SIZE], int count, const char *szDest)
{
    char szList[1024];
    if (!corv::FormatWhole(szList, sizeof szList, "%s/%s", szDest, kChecksumFile)) {
        CORV_LOG("failed to update recover patch checksum");
        return false;
    }
    corv::FilePtr list(fopen(szList, "wxe"));
    if (!list) {
        CORV_LOG("failed to update recover patch checksum");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // "--": a name from the patch is never an option of cp.
        if (WLIBCExecl("/bin/cp", 0xAB, "-rf", "--", names[i], szDest, nullptr) != 0) {
            CORV_LOG("fail to backup image files. file(%s), to path(%s)", names[i], szDest);
            return false;
        }
        const int error = updt::AppendInsideChecksumLines(kChecksumFile, names[i], list.get());
        if (error != 0) {
            CORV_LOG("failed to get checksum, file(%s), Error[%d]", names[i], error);
            return false;
        }
    }
    if (fflush(list.get()) != 0 || fsync(fileno(list.get())) != 0 || fclose(list.release()) != 0) {
        CORV_LOG("failed to update recover patch checksum");
        return false;
    }
    return true;
}

// Puts the new recover patch in the old one's place in one step where the
// file system can swap the two; the old one ends up at szNew.
bool SwapRecoverPatch(const char *szNew, const char *szDest)
{
    if (!Exists(szDest)) {
        return rename(szNew, szDest) == 0;
    }
    if (renameat2(AT_FDCWD, szNew, AT_FDCWD, szDest, RENAME_EXCHANGE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // Without the swap: the old one aside, the new one in, the old one
    // where the new one was.
    const std::string aside = std::string(szNew) + ".old";
    RemoveTree(aside.c_str());
    if (rename(szDest, aside.c_str()) != 0) {
        return false;
    }
    if (rename(szNew, szDest) != 0) {
        rename(aside.c_str(), szDest);
        return false;
    }
    return rename(aside.c_str(), szNew) == 0;
}

// Whether the system partition holds the kept files, counted before the old
// recover patch is removed.
bool RecoverPatchFits(char (*names)[UPDT_PATCH_FILE_NAME_SIZE], int count)
{
    struct statfs fs;
    if (statfs(kRootMountPoint, &fs) != 0) {
        CORV_LOG("failed to statfs %s", kRootMountPoint);
        return false;
    }
    int64_t room = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(names[i], &st) != 0) {
            CORV_LOG("can't stat file %s", names[i]);
            return false;
        }
        room -= 512 * static_cast<int64_t>(st.st_blocks);
    }
    if (room < 0) {
        CORV_LOG("not enough space.");
        return false;
    }
    return true;
}

// The new recover patch is put together beside the old one and takes its
// place only once it passes the check that -a makes; until then, and after
// any failure, the old one stays. Fails rather than throws: the caller
// unmounts the system partition after it.
bool BackupRecoverPatch()
try {
    char names[kRecoverNames][UPDT_PATCH_FILE_NAME_SIZE] = {};
    int count = 0;
    if (UPDTGetSysPatchFileNames(".", names, sizeof names, &count) != 0) {
        CORV_LOG("fail to get system patch file names");
        return false;
    }
    char szDevice[32] = {};
    if (CORVDiskSysDevicePathGet(szDevice, sizeof szDevice) < 0 || UPDTMountRootPartition(szDevice) != 0) {
        CORV_LOG("fail to mount root partition at %s", kRootMountPoint);
        return false;
    }
    char szDest[1024];
    char szNew[1024];
    snprintf(szDest, sizeof szDest, "%s%s", kRootMountPoint, kRecoverPatchDir);
    snprintf(szNew, sizeof szNew, "%s%s%s", kRootMountPoint, kRecoverPatchDir, kNewRecoverPatchSuffix);
    // A run stopped while it put its recover patch together left it beside
    // the old one, where it takes the room counted next; one stopped
    // between the two renames of a swap without RENAME_EXCHANGE left the
    // old one aside, which goes back to its name first.
    const std::string aside = std::string(szNew) + ".old";
    if (!Exists(szDest) && Exists(aside.c_str()) && rename(aside.c_str(), szDest) != 0) {
        CORV_LOG("fail to put %s back as %s [%m]", aside.c_str(), szDest);
    }
    if (Exists(szDest) && Exists(aside.c_str())) {
        RemoveTree(aside.c_str());
    }
    char szCmd[1024];
    int status = corv::FormatWhole(szCmd, sizeof szCmd, "/bin/rm -rf %s", szNew) ? UPDTShellStatus(szCmd) : -1;
    if (status != 0) {
        CORV_LOG("fail to clear corv boot folder (%s). WEXITSTATUS()=%d", szNew, status);
    }
    if (!RecoverPatchFits(names, count)) {
        CORV_LOG("not enough space for backup corv image.");
        return false;
    }
    status = corv::FormatWhole(szCmd, sizeof szCmd, "/bin/mkdir -p -m 0755 %s", szNew) ? UPDTShellStatus(szCmd) : -1;
    if (status != 0) {
        CORV_LOG("fail to create corv boot folder (%s). WEXITSTATUS()=%d", szNew, status);
        CORV_LOG("fail to make corv boot folder (%s).", szNew);
        return false;
    }
    bool ok = CopyRecoverFiles(names, count, szNew);
    if (ok && CORVBootVerifyPatch(szNew) != 0) {
        CORV_LOG("fail to verify recover patch at %s", szNew);
        ok = false;
    }
    if (ok && !SwapRecoverPatch(szNew, szDest)) {
        CORV_LOG("fail to replace %s with %s [%m]", szDest, szNew);
        ok = false;
    }
    // The old recover patch after the swap, or the new one that failed.
    RemoveTree(szNew);
    if (!ok) {
        CORV_LOG("fail to back up image to %s", szDest);
        return false;
    }
    CORV_LOG("successfully backup image for System Migration in path (%s).", szDest);
    return true;
} CORV_FAIL_ON_EXCEPTION(false)

// The staged archive's "checksum.corv" in its own directory, written from
// there with the bare file name.
int WriteStagedChecksum(const char *szArchive, const Expected &expected = {})
{
    corv::MallocPtr<char> cwd(getcwd(nullptr, 0));
    if (!cwd) {
        CORV_LOG("Failed to getcwd [%m]");
        return -1;
    }
    char szDirCopy[256];
    char szNameCopy[256];
    if (!corv::FormatWhole(szDirCopy, sizeof szDirCopy, "%s", szArchive) ||
        !corv::FormatWhole(szNameCopy, sizeof szNameCopy, "%s", szArchive)) {
        CORV_LOG("Failed to strdup [%m]");
        return -1;
    }
    const char *szDir = dirname(szDirCopy);
    const char *szName = basename(szNameCopy);
    if (chdir(szDir) != 0) {
        CORV_LOG("Failed to chdir [%m]");
        return -1;
    }
    bool ok = WriteChecksumLine(szDir, szName, expected);
    if (chdir(cwd.get()) != 0) {
        CORV_LOG("Failed to chdir back to %s [%m]", cwd.get());
        ok = false;
    }
    if (!ok) {
        return -1;
    }
    CORV_LOG("checksum of %s is written", szArchive);
    return 0;
}

// The staged "CorvUpgrade.tar.gz" that is the only copy of the patch's root
// archive: removing the staged payloads puts that file back instead.
struct TakenArchive {
    bool taken = false;
    dev_t device = 0;
    ino_t inode = 0;
} gTakenRootArchive;

bool IsTakenRootArchive(const char *szStaged)
{
    struct stat st;
    return gTakenRootArchive.taken && lstat(szStaged, &st) == 0 && st.st_dev == gTakenRootArchive.device &&
           st.st_ino == gTakenRootArchive.inode;
}

// A second name for a file: a link on the same file system, else a copy
// ("cp" as the move would do across file systems). The source stays. Fails
// rather than throws: the removal of the staged payloads goes on after one
// that could not be put back.
bool PlaceCopy(const char *szFrom, const char *szTo)
try {
    if (link(szFrom, szTo) == 0) {
        return true;
    }
    char szCmd[kPathSize] = {};
    const std::string from = Quoted(szFrom);
    const std::string to = Quoted(szTo);
    if (!corv::FormatWhole(szCmd, sizeof szCmd, "/bin/cp -f -- %s %s", from.c_str(), to.c_str()) ||
        UPDTExecute(szCmd) != 0) {
        CORV_LOG("UPDTExecute(%s) fail.", szCmd);
        unlink(szTo);
        return false;
    }
    return true;
} CORV_FAIL_ON_EXCEPTION(false)

// Puts the root archive the staging took back into the patch, so that a
// retry finds the patch whole; when that fails it stays where it is.
bool ReturnRootArchive(const char *szStaged)
{
    char szSource[kPathSize];
    if (!corv::FormatWhole(szSource, sizeof szSource, "%s/%s", gszPatchDir, kRootArchive) ||
        !PlaceCopy(szStaged, szSource)) {
        CORV_LOG("the root archive of the patch stays at %s", szStaged);
        return false;
    }
    gTakenRootArchive = {};
    return true;
}

// The opened root archive under a second name: a link to its file where the
// file system allows it, else a copy ("cp" as the move would do across file
// systems). Either way through the descriptor, never the patch's name,
// which may by now be another file.
bool PlaceOpenedCopy(int archive, const char *szTo)
{
    const std::string self = "/proc/self/fd/" + std::to_string(archive);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, szTo, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // The copy reads the descriptor the shell and cp inherit.
    const corv::UniqueFd inherited(fcntl(archive, F_DUPFD, 3));
    char szCmd[kPathSize] = {};
    const std::string to = Quoted(szTo);
    if (!inherited.valid() ||
        !corv::FormatWhole(szCmd, sizeof szCmd, "/bin/cp -f -- /proc/self/fd/%d %s", inherited.get(), to.c_str()) ||
        UPDTExecute(szCmd) != 0) {
        CORV_LOG("UPDTExecute(%s) fail.", szCmd);
        unlink(szTo);
        return false;
    }
    return true;
}

// The root archive staged unchanged: under its new name beside the patch's
// until the checksum line is written, then taken out of the patch.
bool StageRootArchive(const char *szSource, int archive, const char *szStaged, const Expected &expected)
{
    CORV_LOG("Move hda1.tgz to %s", kStagedTarGz);
    if (!PlaceOpenedCopy(archive, szStaged)) {
        return false;
    }
    if (WriteStagedChecksum(szStaged, expected) != 0) {
        CORV_LOG("Failed to write checksum of %s under %s", szStaged, gszWorkVolume);
        return false;
    }
    struct stat st;
    if (lstat(szStaged, &st) == 0) {
        gTakenRootArchive = {true, st.st_dev, st.st_ino};
    }
    if (unlink(szSource) != 0) {
        CORV_LOG("unlink %s fail [%m]", szSource);
    }
    return true;
}

// The root archive to stage: the one the patch check opened, or, when no
// check ran in this process, the patch's file opened here as the hostile
// file it is. -1 when there is none (or it is no regular file: *pRefused).
int RootArchiveToStage(const char *szSource, corv::UniqueFd *pOwn, bool *pRefused)
{
    *pRefused = false;
    const UPDTCheckedArchive &checked = UPDTCheckedRootArchive();
    if (checked.checked) {
        if (checked.fd < 0 && Exists(szSource)) {
            CORV_LOG("%s came after the patch check; it is not staged", szSource);
        }
        return checked.fd;
    }
    *pOwn = corv::OpenRegularNoFollow(szSource);
    if (!pOwn->valid()) {
        if (errno == ENOENT) {
            return -1;
        }
        CORV_LOG("%s is not a regular file", szSource);
        *pRefused = true;
        return -1;
    }
    return pOwn->get();
}

// The staged trees, each changed through a work directory beside it.
constexpr const char *kStagedTrees[] = {"CorvUpgradePackages", kSasTool};

// "<work volume>/<name>.new", the work directory beside a staged tree.
bool WorkDirPath(char (&szPath)[kPathSize], const char *szName)
{
    return corv::FormatWhole(szPath, sizeof szPath, "%s/%s.new", gszWorkVolume, szName);
}

// Root's own directory at a work directory's name can only be what a run
// that did not end left there; false when it stays.
bool RemoveKilledRunsWorkDir(const char *szPath)
{
    if (!corv::IsRootOnlyDirectory(szPath)) {
        return true;
    }
    CORV_LOG("removing %s, left by an update that did not end", szPath);
    if (!corv::RemoveNoFollow(szPath)) {
        CORV_LOG("fail to remove %s [%m]", szPath);
        return false;
    }
    return true;
}

// Root's directory beside a name of the work volume ("<name>.new") for one
// change of what stands at the name, removed with whatever is left in it at
// the end. Its name is fixed, so root's own directory there can only be
// what a killed run left; anything else there is moved aside where others
// can create names.
class WorkDir {
public:
    explicit WorkDir(const char *szName)
    {
        if (!WorkDirPath(path_, szName)) {
            CORV_LOG("fail to make a directory beside %s/%s: path too long", gszWorkVolume, szName);
            path_[0] = '\0';
            return;
        }
        if (!RemoveKilledRunsWorkDir(path_)) {
            path_[0] = '\0';
            return;
        }
        if (!corv::MakeRootOnlyDirectory(path_, 0700)) {
            path_[0] = '\0';
        }
    }
    ~WorkDir()
    {
        if (valid() && !corv::RemoveNoFollow(path_)) {
            CORV_LOG("fail to remove %s [%m]", path_);
        }
    }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

    bool valid() const { return path_[0] != '\0'; }
    std::string In(const std::string &name) const { return std::string(path_) + "/" + name; }

private:
    char path_[kPathSize] = {};
};

// Clears a fixed name of the work volume. Root's own old tree is renamed
// into the work directory and removed there, never at the fixed name;
// anything else where other accounts can create names (their planting, a
// link) is moved aside, never removed or walked into. Where only root can
// create names, whatever stands there is root's and goes the way of its old
// tree. A mount there refuses the rename and is left as it is.
bool ClearName(const char *szPath, const WorkDir &work, int round)
{
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        return errno == ENOENT;
    }
    if (!corv::IsRootOnlyDirectory(szPath) && corv::ParentSharedWithOthers(szPath)) {
        return corv::MoveAside(szPath);
    }
    const std::string old = work.In("old" + std::to_string(round));
    if (rename(szPath, old.c_str()) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        CORV_LOG("fail to take the old %s out of the way [%m]", szPath);
        return false;
    }
    if (!corv::RemoveNoFollow(old.c_str())) {
        CORV_LOG("fail to remove the old %s [%m]", szPath);
    }
    return true;
}

// A staged tree of an earlier run removed. Where other accounts can create
// names it is cleared as ClearName does; elsewhere only root can have put it
// there and it is removed as it is, unless a file system is mounted on it,
// which is never emptied.
void RemoveStagedTree(const char *szPath, const char *szName)
{
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode) && corv::IsMountedDevice(szPath, st.st_dev)) {
        CORV_LOG("a file system is mounted on %s: it is left as it is", szPath);
        return;
    }
    if (!corv::ParentSharedWithOthers(szPath)) {
        RemoveTree(szPath);
        return;
    }
    const WorkDir work(szName);
    if (!work.valid() || !ClearName(szPath, work, 0)) {
        CORV_LOG("remove %s fail", szPath);
    }
}

constexpr int kSwapRounds = 3;

// Puts the staged tree at the name. Root's old tree there (or, where only
// root can create names, whatever root left there) is swapped out in one
// step, so that the name holds the old tool or the new one at every
// instant, and ends up at the staged name, where the work directory's
// removal takes it without crossing into another file system. A mount
// there refuses the swap and is never emptied; another account's planting
// is moved aside first, and nothing ever goes through it.
bool SwapIntoPlace(const std::string &staged, const char *szTarget, const WorkDir &work)
{
    // Another account may put something back at the name between the way
    // made and the rename: a few rounds, then give up.
    for (int round = 0; round < kSwapRounds; ++round) {
        struct stat st{};
        if (lstat(szTarget, &st) != 0) {
            if (errno != ENOENT) {
                return false;
            }
            if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, szTarget, RENAME_NOREPLACE) == 0) {
                return true;
            }
            if (errno == EINVAL) {
                // A file system without the flag: a directory renamed over
                // anything but an empty directory fails, and never follows
                // a link.
                return rename(staged.c_str(), szTarget) == 0;
            }
            if (errno != EEXIST) {
                return false;
            }
            continue;
        }
        if (!corv::IsRootOnlyDirectory(szTarget) && corv::ParentSharedWithOthers(szTarget)) {
            if (!corv::MoveAside(szTarget)) {
                return false;
            }
            continue;
        }
        if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, szTarget, RENAME_EXCHANGE) == 0) {
            return true;
        }
        if (errno == ENOENT) {
            continue;
        }
        if (errno != EINVAL) {
            return false;
        }
        // Without the swap: the old tree out of the way first, then the new
        // one in (a kill between the two leaves neither at the name).
        if (!ClearName(szTarget, work, round)) {
            return false;
        }
    }
    return false;
}

// The old SAS tool at its name removed where no new one takes its place:
// the next boot would take it for this update's. It goes through the
// placement's own directory (a name no round of the swap took), as the
// swap would have taken it.
void RemoveOldSasTool(const char *szTarget, const WorkDir &work)
{
    if (!ClearName(szTarget, work, kSwapRounds)) {
        CORV_LOG("remove %s fail", szTarget);
    }
}

// Puts the patch's SAS tool at its name on the work volume, copied (or
// moved, when the patch gives it up), never through anything at that name:
// the copy is made in a directory only root can write beside it and
// swapped into place. The patch keeps its own tree until the new one
// stands at the name, so that a run killed before finds it again; moving
// it away first would leave the only copy where the next run clears. A
// tool that cannot be put in place leaves no older one at the name.
bool PlaceSasTool(bool move)
{
    char szSource[kPathSize];
    char szTarget[kPathSize];
    if (!corv::FormatWhole(szSource, sizeof szSource, "%s/%s", gszPatchDir, kSasTool) ||
        !WorkVolumePath(szTarget, kSasTool)) {
        CORV_LOG("fail to place %s: path too long", kSasTool);
        return false;
    }
    const WorkDir work(kSasTool);
    if (!work.valid()) {
        // No directory of the run's own beside the name: the old tool goes
        // as every staged tree does.
        RemoveStagedTree(szTarget, kSasTool);
        return false;
    }
    const std::string staged = work.In(kSasTool);
    if (WLIBCExecl("/bin/cp", PROC_FORK_DEFAULT, "-rf", "--", szSource, staged.c_str(), nullptr) != 0) {
        CORV_LOG("%s %s %s %s fail.", "/bin/cp", "-rf", szSource, staged.c_str());
        RemoveOldSasTool(szTarget, work);
        return false;
    }
    if (!SwapIntoPlace(staged, szTarget, work)) {
        CORV_LOG("fail to put %s in place [%m]", szTarget);
        RemoveOldSasTool(szTarget, work);
        return false;
    }
    if (move && !corv::RemoveNoFollow(szSource)) {
        CORV_LOG("remove %s fail [%m]", szSource);
    }
    return true;
}

// Every staged payload removed; the SAS tool kept where a new one is about
// to be swapped in over it, so that the name holds the old one until then.
void RemoveUpgradeFiles(bool keepSasTool)
{
    struct {
        const char *szName;
        bool tree;
    } const staged[] = {
        {kStagedTar, false},
        {kStagedTarGz, false},
        {kStagedTrees[0], true},
        {"CorvUpgradeIndexdb.txz", false},
        {"CorvUpgradeCorvhdpackImg.txz", false},
        {kStagedTrees[1], true},
    };
    for (const auto &payload : staged) {
        char szPath[kPathSize];
        if ((keepSasTool && payload.szName == kSasTool) || !WorkVolumePath(szPath, payload.szName) ||
            !Exists(szPath)) {
            continue;
        }
        if (payload.szName == kStagedTarGz && IsTakenRootArchive(szPath) && !ReturnRootArchive(szPath)) {
            continue;
        }
        if (payload.tree) {
            RemoveStagedTree(szPath, payload.szName);
        } else if (unlink(szPath) != 0) {
            CORV_LOG("unlink %s fail [%m]", szPath);
        }
    }
}

} // namespace

void UPDTClearStoppedRunLeftovers(void)
try {
    for (const char *szName : kStagedTrees) {
        char szPath[kPathSize];
        if (WorkDirPath(szPath, szName)) {
            RemoveKilledRunsWorkDir(szPath);
        }
    }
    // The boot images' backup keeps from run to run; only root's own
    // directory is looked into.
    char szBackup[kPathSize];
    if (!WorkVolumePath(szBackup, UPDT_BOOT_BACKUP_DIR) || !corv::IsRootOnlyDirectory(szBackup)) {
        return;
    }
    for (const PATCHINFO &image : gBootPatchInfoTemplate) {
        char szImage[kPathSize];
        if (image.part[0] != '\0' && corv::FormatWhole(szImage, sizeof szImage, "%s/%s", szBackup, image.part)) {
            corv::RemoveStaleRewrites(szImage);
        }
    }
} CORV_FAIL_ON_EXCEPTION_VOID

namespace {

int StagingFailed()
{
    UPDTRemoveUpgradeFiles();
    return -1;
}

} // namespace

void UPDTRemoveUpgradeFiles(void)
{
    RemoveUpgradeFiles(false);
}

int UPDTWriteStagedChecksum(const char *szArchive)
{
    if (szArchive == nullptr) {
        return -1;
    }
    return WriteStagedChecksum(szArchive);
}

int UPDTExtractPackages(const PATCHVERINFO *pPatch, int isForceDecompress)
try {
    if (pPatch == nullptr) {
        return StagingFailed();
    }
    char szSource[kPathSize];
    if (!corv::FormatWhole(szSource, sizeof szSource, "%s/%s", gszPatchDir, kRootArchive)) {
        CORV_LOG("Failed to write checksum of %s under %s", kRootArchive, gszWorkVolume);
        return StagingFailed();
    }
    // Whatever an earlier update staged and no boot took up goes first: new
    // payloads must not land inside old ones. An old SAS tool stays until
    // the patch's own takes its place.
    char szSasTool[kPathSize];
    RemoveUpgradeFiles(corv::FormatWhole(szSasTool, sizeof szSasTool, "%s/%s", gszPatchDir, kSasTool) &&
                       Exists(szSasTool));
    corv::UniqueFd ownArchive;
    bool refused = false;
    const int archive = RootArchiveToStage(szSource, &ownArchive, &refused);
    if (refused) {
        return StagingFailed();
    }
    if (archive >= 0) {
        // What was checked is what is staged: the bytes from the descriptor
        // the check opened, still as it summed them once they are unpacked.
        const UPDTCheckedArchive &checked = UPDTCheckedRootArchive();
        const bool summed = checked.fd >= 0 && archive == checked.fd;
        const Expected expected = summed ? Expected{&checked.crc, &checked.size} : Expected{};
        char szStaged[kPathSize];
        if (isForceDecompress || ShouldDecompress(*pPatch)) {
            CORV_LOG("Decompress hda1.tgz to CorvUpgrade.tar");
            if (!WorkVolumePath(szStaged, kStagedTar) ||
                !Decompress(archive, szStaged, pPatch->extractSize) ||
                (summed && !StillAsChecked(archive, checked.crc, checked.size))) {
                return StagingFailed();
            }
            if (WriteStagedChecksum(szStaged) != 0) {
                CORV_LOG("Failed to write checksum of %s under %s", szStaged, gszWorkVolume);
                return StagingFailed();
            }
        } else if (!WorkVolumePath(szStaged, kStagedTarGz) ||
                   !StageRootArchive(szSource, archive, szStaged, expected)) {
            return StagingFailed();
        }
    }

    UPDTProgressSet('C', 70);
    char szPath[kPathSize];
    char szCmd[kPathSize] = {};
    if (corv::FormatWhole(szPath, sizeof szPath, "%s/packages", gszPatchDir) && Exists(szPath) &&
        MovePayload("packages", "CorvUpgradePackages", szCmd) != 0) {
        CORV_LOG("mv packages to %s/CorvUpgradePackages fail.", gszWorkVolume);
    }
    if (corv::FormatWhole(szPath, sizeof szPath, "%s/indexdb.txz", gszPatchDir) && Exists(szPath) &&
        MovePayload("indexdb.txz", "CorvUpgradeIndexdb.txz", szCmd) != 0) {
        CORV_LOG("mv indexdb.txz to %s/CorvUpgradeIndexdb.txz fail.", gszWorkVolume);
    }
    if (corv::FormatWhole(szPath, sizeof szPath, "%s/corvhdpack_img.txz", gszPatchDir) && Exists(szPath) &&
        MovePayload("corvhdpack_img.txz", "CorvUpgradeCorvhdpackImg.txz", szCmd) != 0) {
        CORV_LOG("mv corvhdpack_img.txz to %s/CorvUpgradeCorvhdpackImg.txz fail.", gszWorkVolume);
    }
    if (corv::FormatWhole(szPath, sizeof szPath, "%s/%s", gszPatchDir, kSasTool) && Exists(szPath)) {
        PlaceSasTool(true);
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(StagingFailed())

int UPDTBackupRecoverPatch(void)
{
    const bool ok = BackupRecoverPatch();
    UPDTUmount(kRootMountPoint);
    return ok ? 0 : -1;
}

void UPDTCopySasTool(void)
try {
    char szPath[kPathSize];
    if (!corv::FormatWhole(szPath, sizeof szPath, "%s/%s", gszPatchDir, kSasTool) || !Exists(szPath)) {
        return;
    }
    PlaceSasTool(false);
} CORV_FAIL_ON_EXCEPTION_VOID

int UPDTGetSysPatchFileNames(const char *szDir, char (*rgszPathInfo)[UPDT_PATCH_FILE_NAME_SIZE], size_t cbPathInfo,
                             int *pCount)
{
    if (szDir == nullptr || rgszPathInfo == nullptr || pCount == nullptr || cbPathInfo == 0) {
        CORV_LOG("parameter cannot be NULL");
        return -1;
    }
    DIR *dir = opendir(szDir);
    if (dir == nullptr) {
        CORV_LOG("failed to open %s directory", szDir);
        return -5;
    }
    *pCount = 0;
    int result = 0;
    const struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        bool keep = false;
        if (entry->d_type == DT_REG) {
            keep = true;
            for (const auto &never : kNeverKept) {
                if (strcmp(entry->d_name, never) == 0) {
                    keep = false;
                    break;
                }
            }
        } else if (entry->d_type == DT_DIR) {
            keep = strcmp(entry->d_name, kSasTool) == 0;
        }
        if (!keep) {
            continue;
        }
        // Only whole slots count: a partial one at the end is no room.
        if ((static_cast<size_t>(*pCount) + 1) * UPDT_PATCH_FILE_NAME_SIZE > cbPathInfo) {
            CORV_LOG("not enough space for rgszPathInfo[][]");
            result = -7;
            break;
        }
        snprintf(rgszPathInfo[*pCount], UPDT_PATCH_FILE_NAME_SIZE, "%s", entry->d_name);
        ++*pCount;
    }
    closedir(dir);
    return result;
}

int UPDTMove(const char *szFrom, const char *szTo)
{
    if (WLIBCExecl("/bin/mv", PROC_FORK_DEFAULT, "-f", szFrom, szTo, nullptr) != 0) {
        CORV_LOG("mv %s %s failed\n", szFrom, szTo);
        return -1;
    }
    return 0;
}
