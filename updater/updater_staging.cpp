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
#include "updater_run_dir.h"
#include "sorted_dir.h"

#include <algorithm>
#include <cctype>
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
#include <map>
#include <sstream>
#include <spawn.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

int CopyKeptMember(const char *szMember, const char *szDest);

// The SAS tool that a stopped run of this patch already took from it into
// the staging goes into the recover patch from there, as a run never
// stopped copies it from the patch. A tool the patch's list names that is
// neither in the patch nor staged fails the recover patch: the one in
// place stays.
bool CopyStagedSasTool(const char *szDest, FILE *list)
{
    if (Exists(kSasTool) ||
        updt::ForEachChecksumLine(kChecksumFile, kSasTool, true, [](std::string_view) { return true; }) <= 0) {
        return true;
    }
    if (CopyKeptMember(kSasTool, szDest) != 0) {
        CORV_LOG("fail to backup image files. file(%s), to path(%s)", kSasTool, szDest);
        return false;
    }
    const int error = updt::AppendInsideChecksumLines(kChecksumFile, kSasTool, list);
    if (error != 0) {
        CORV_LOG("failed to get checksum, file(%s), Error[%d]", kSasTool, error);
        return false;
    }
    return true;
}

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
    if (!CopyStagedSasTool(szDest, list.get())) {
        return false;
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
int WriteStagedChecksum(const char *szArchive, const Expected &expected = {}, const char *szShown = nullptr)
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
    CORV_LOG("checksum of %s is written", szShown != nullptr ? szShown : szArchive);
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
bool PlaceOpenedCopy(int archive, const char *szTo, const char *szShown)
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
        CORV_LOG("UPDTExecute(/bin/cp -f -- %s %s) fail.", kRootArchive, szShown);
        unlink(szTo);
        return false;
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

// ---- The staging's own directory ----
//
// Every payload is put together whole in a directory of the run's own on
// the work volume and put at its name in one rename; what stood there goes
// into that directory until the run ends, to be put back if the run fails.
// What the run gives up of the patch is recorded there before it goes, so
// that a retry of the same patch after a stop finds it again.

constexpr const char *kScratchName = "corvst@ging";
constexpr const char *kRecordFile = "record";
constexpr const char *kNewDir = "new";
constexpr const char *kOldDir = "old";
constexpr const char *kGoneDir = "gone";
// What the staging's directory is renamed to at a run's end, before it is
// emptied: "corvst@ging.ended-XXXXXX".
constexpr const char *kEndedInfix = ".ended-";
// Where earlier versions of the updater put a staged tree together.
constexpr const char *kEarlierWorkDirs[] = {"CorvUpgradePackages.new", "sas_fw_upgrade_tool.new"};
// A record is a few lines; anything longer is no record of ours.
constexpr size_t kRecordMax = 4096;
// Another account may put something back at a name between the way made
// and the rename: a few rounds, then give up.
constexpr int kSwapRounds = 3;

bool IsDotName(const char *szName)
{
    return strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0;
}

// What stands at the name of one of the staging's directories.
enum class AtName { Nothing, Ours, Mount, Other };

// Judges the name; the update's own marked directory is then open in *pDir.
// The descriptor stays open across exec: the programs the staging starts
// reach the directory through it ("/proc/self/fd/N"), never by its name,
// which another account may rename where it can rename names beside it.
AtName Judge(const std::string &path, corv::UniqueFd *pDir, struct stat *pSt)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? AtName::Nothing : AtName::Other;
    }
    if (S_ISDIR(st.st_mode) && corv::IsMountedDevice(path.c_str(), st.st_dev)) {
        return AtName::Mount;
    }
    if (!S_ISDIR(st.st_mode)) {
        return AtName::Other;
    }
    corv::UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat held{};
    if (!dir.valid() || fstat(dir.get(), &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino ||
        !UPDTHasRunMark(dir.get(), held)) {
        return AtName::Other;
    }
    *pDir = std::move(dir);
    *pSt = held;
    return AtName::Ours;
}

class Scratch {
public:
    // The directory "<parent>/corvst@ging": the update's own one there is
    // taken up as it is; a mount there is left alone; anything else is
    // moved aside, never emptied. Made anew when make is set.
    bool Open(const char *szParent, bool make)
    {
        Close();
        shown_ = std::string(szParent) + "/" + kScratchName;
        for (int round = 0; round < 3; ++round) {
            corv::UniqueFd dir;
            struct stat st{};
            switch (Judge(shown_, &dir, &st)) {
            case AtName::Ours:
                Take(std::move(dir), st);
                return true;
            case AtName::Mount:
                CORV_LOG("a file system is mounted on %s: it is left as it is", shown_.c_str());
                return false;
            case AtName::Other:
                if (!corv::MoveAside(shown_.c_str())) {
                    return false;
                }
                continue;
            case AtName::Nothing:
                break;
            }
            if (!make) {
                return false;
            }
            if (mkdir(shown_.c_str(), 0700) != 0) {
                if (errno == EEXIST) {
                    continue;
                }
                CORV_LOG("fail to make %s [%m]", shown_.c_str());
                return false;
            }
            corv::UniqueFd made(open(shown_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            struct stat ms{};
            // What was made is empty (two links) and root's alone.
            if (!made.valid() || fstat(made.get(), &ms) != 0 || ms.st_uid != 0 || (ms.st_mode & 077) != 0 ||
                ms.st_nlink != 2 || !UPDTWriteRunMark(made.get())) {
                CORV_LOG("%s is not root's own directory", shown_.c_str());
                return false;
            }
            Take(std::move(made), ms);
            return true;
        }
        return false;
    }

    void Close()
    {
        fd_.reset();
        fdPath_.clear();
    }
    bool valid() const { return fd_.valid(); }
    const std::string &Shown() const { return shown_; }
    dev_t Device() const { return st_.st_dev; }
    int Fd() const { return fd_.get(); }
    // A name inside, reached through the descriptor.
    std::string In(const std::string &name) const { return fdPath_ + "/" + name; }

    void Remove(const std::string &name) const
    {
        if (valid() && !corv::RemoveNoFollow(In(name).c_str())) {
            CORV_LOG("fail to remove %s/%s [%m]", shown_.c_str(), name.c_str());
        }
    }
    bool MakeDir(const char *szName) const
    {
        struct stat st{};
        return mkdirat(fd_.get(), szName, 0700) == 0 ||
               (errno == EEXIST && fstatat(fd_.get(), szName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
    }

    // Removes everything inside, then the directory itself while it is
    // still the one held (an empty one only: rmdir takes nothing else).
    // With keep named (the record), everything else goes first; then the
    // directory leaves its name in one rename ("<name>.ended-XXXXXX"), so
    // that the mark and what it keeps leave the name together: a stop at
    // any instant leaves both at the name or neither.
    void Release(const char *szKeep = nullptr)
    {
        if (!valid()) {
            return;
        }
        RemoveAllBut(szKeep);
        std::string name = shown_;
        struct stat st{};
        const bool atName = lstat(shown_.c_str(), &st) == 0 && st.st_dev == st_.st_dev && st.st_ino == st_.st_ino;
        if (atName && szKeep != nullptr) {
            name = EndedName();
            if (name.empty()) {
                CORV_LOG("fail to take %s off its name [%m]", shown_.c_str());
                name = shown_;
            }
        }
        // The mark last: a stop before the end leaves a directory the next
        // run knows for the update's, or an empty one.
        if (szKeep != nullptr) {
            Remove(szKeep);
        }
        RemoveAllBut(nullptr);
        if (atName && lstat(name.c_str(), &st) == 0 && st.st_dev == st_.st_dev && st.st_ino == st_.st_ino &&
            rmdir(name.c_str()) != 0) {
            CORV_LOG("fail to remove %s [%m]", name.c_str());
        }
        Close();
    }

private:
    // Everything inside but the run's mark and the name kept.
    void RemoveAllBut(const char *szKeep) const
    {
        const corv::SortedDir entries(fdPath_.c_str());
        for (int i = 0; i < entries.Count(); ++i) {
            const char *szName = entries.Name(i);
            if (!IsDotName(szName) &&
                (szKeep == nullptr || (strcmp(szName, szKeep) != 0 && !UPDTIsRunMarkName(szName)))) {
                Remove(szName);
            }
        }
    }

    // The directory renamed from its name to a new one beside it that the
    // next run recognises (IsEndedName); empty when it could not be.
    std::string EndedName() const
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::string ended = shown_ + kEndedInfix + corv::RandomSuffix();
            if (renameat2(AT_FDCWD, shown_.c_str(), AT_FDCWD, ended.c_str(), RENAME_NOREPLACE) == 0) {
                return ended;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        return {};
    }

    void Take(corv::UniqueFd dir, const struct stat &st)
    {
        fd_ = std::move(dir);
        st_ = st;
        fdPath_ = "/proc/self/fd/" + std::to_string(fd_.get());
    }

    corv::UniqueFd fd_;
    struct stat st_{};
    std::string shown_;
    std::string fdPath_;
};

// One line of the record: a payload that stood whole in the staging's
// directory (or at its name) when it was written.
struct Recorded {
    std::string name;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

bool IsObject(const std::string &path, unsigned long long device, unsigned long long inode)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

std::string PatchPath(const char *szName)
{
    return std::string(gszPatchDir) + "/" + szName;
}

std::string Target(const char *szName)
{
    char szPath[kPathSize];
    return WorkVolumePath(szPath, szName) ? std::string(szPath) : std::string();
}

// Which patch a record belongs to: its directory and the bytes of its
// list of checksums (a patch unpacked again is the same patch only when
// both agree). Empty when they cannot be read.
std::string PatchIdentity()
{
    struct stat st{};
    if (stat(gszPatchDir, &st) != 0) {
        return {};
    }
    uint64_t hash = 1469598103934665603ULL;
    const corv::UniqueFd list = corv::OpenRegularNoFollow(PatchPath(kChecksumFile).c_str());
    if (list.valid()) {
        char buffer[16384];
        ssize_t got;
        while ((got = read(list.get(), buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
            }
        }
        if (got < 0) {
            return {};
        }
    }
    char szIdentity[128];
    snprintf(szIdentity, sizeof szIdentity, "patch %llu %llu %016llx", static_cast<unsigned long long>(st.st_dev),
             static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(hash));
    return szIdentity;
}

// The record's lines after its first; *pIdentity gets the first. False when
// there is no record of ours.
bool ReadRecord(const Scratch &work, std::string *pIdentity, std::vector<Recorded> *pEntries)
{
    struct stat st{};
    const corv::UniqueFd file =
        corv::OpenRegularNoFollow(work.In(kRecordFile).c_str(), O_RDONLY, &st, corv::FileOwner::Root);
    if (!file.valid() || st.st_size <= 0 || static_cast<size_t>(st.st_size) > kRecordMax) {
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (pread(file.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) {
        return false;
    }
    *pIdentity = line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Recorded entry;
        if (fields >> entry.name >> entry.device >> entry.inode) {
            pEntries->push_back(entry);
        }
    }
    return true;
}

// One line more, synced before anything it speaks for is given up.
bool AppendRecord(const Scratch &work, const std::string &line)
{
    const corv::UniqueFd file(
        openat(work.Fd(), kRecordFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = line + "\n";
    if (!file.valid() || write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(file.get()) != 0) {
        CORV_LOG("fail to write the record in %s [%m]", work.Shown().c_str());
        return false;
    }
    return true;
}

struct Member {
    const char *source;
    const char *staged;
};
constexpr Member kMembers[] = {
    {"packages", "CorvUpgradePackages"},
    {"indexdb.txz", "CorvUpgradeIndexdb.txz"},
    {"corvhdpack_img.txz", "CorvUpgradeCorvhdpackImg.txz"},
    {kSasTool, kSasTool},
};
// Every name a staging puts on the work volume, in the order placed.
constexpr const char *kPlacedNames[] = {kStagedTar,
                                        kStagedTarGz,
                                        kChecksumFile,
                                        "CorvUpgradePackages",
                                        "CorvUpgradeIndexdb.txz",
                                        "CorvUpgradeCorvhdpackImg.txz",
                                        kSasTool};

// A payload of this run at a staged name, or an earlier one taken from it.
struct Placed {
    std::string name;
    bool placedNew = false; // this run's payload stands at the name ...
    dev_t device = 0;       // ... and is this file
    ino_t inode = 0;
    bool hadOld = false;    // what stood there lies in the old directory
    std::string member;     // the patch member it was moved from, given back on undo
};

// The flash stage of this run kept the flash backup a stopped run left.
bool gFlashBackupOfStoppedRunKept = false;

struct StagingRun {
    Scratch work;                   // on the work volume
    Scratch patchSide;              // in the patch, for members given up across file systems
    std::vector<Recorded> record;   // this patch's payloads a run recorded whole
    std::vector<Placed> placed;     // in the order placed
    std::map<std::string, std::string> taken; // staged name -> patch member moved into the new directory
    // Members copied across file systems, given up only at the run's end:
    // until then a roll-back (a late one too) finds them in the patch.
    std::vector<std::string> giveUpAtEnd;
    corv::UniqueFd patchDir; // the patch directory as the staging reached it
} gRun;

// Where a recorded payload of this patch stands whole: in the new
// directory, at its name, or nowhere.
enum class Kept { No, InNew, AtName };

Kept KeptPayload(const char *szName)
{
    for (const Recorded &entry : gRun.record) {
        if (entry.name != szName) {
            continue;
        }
        if (IsObject(gRun.work.In(std::string(kNewDir) + "/" + szName), entry.device, entry.inode)) {
            return Kept::InNew;
        }
        if (IsObject(Target(szName), entry.device, entry.inode)) {
            return Kept::AtName;
        }
    }
    return Kept::No;
}

// Records the payload that now stands whole in the new directory.
bool RecordNew(const char *szName)
{
    struct stat st{};
    const std::string path = gRun.work.In(std::string(kNewDir) + "/" + szName);
    if (lstat(path.c_str(), &st) != 0) {
        CORV_LOG("fail to stage %s [%m]", szName);
        return false;
    }
    Recorded entry{szName, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    if (!AppendRecord(gRun.work, entry.name + " " + std::to_string(entry.device) + " " + std::to_string(entry.inode))) {
        return false;
    }
    gRun.record.push_back(entry);
    return true;
}

// A stopped run that swapped its recorded payload in at the name but had
// not yet moved the earlier one from the new directory to the old one:
// the earlier payload waits in the old directory like the others.
void KeepSwappedOut(const Scratch &work, const std::vector<Recorded> &record)
{
    for (const Recorded &entry : record) {
        const std::string inNew = work.In(std::string(kNewDir) + "/" + entry.name);
        const std::string inOld = work.In(std::string(kOldDir) + "/" + entry.name);
        if (IsObject(Target(entry.name.c_str()), entry.device, entry.inode) && Exists(inNew.c_str()) &&
            !IsObject(inNew, entry.device, entry.inode) && !Exists(inOld.c_str()) && work.MakeDir(kOldDir) &&
            renameat2(AT_FDCWD, inNew.c_str(), AT_FDCWD, inOld.c_str(), RENAME_NOREPLACE) != 0) {
            CORV_LOG("fail to keep the earlier %s [%m]", Target(entry.name.c_str()).c_str());
        }
    }
}

// In the new directory, whatever a record does not name is part of a
// payload a stopped run had not finished.
void ClearUnrecorded(const Scratch &work, const std::vector<Recorded> &record)
{
    const std::string dir = work.In(kNewDir);
    const corv::SortedDir entries(dir.c_str());
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string name = entries.Name(i);
        if (IsDotName(name.c_str())) {
            continue;
        }
        bool recorded = false;
        for (const Recorded &entry : record) {
            recorded = recorded || (entry.name == name && IsObject(dir + "/" + name, entry.device, entry.inode));
        }
        if (!recorded) {
            work.Remove(std::string(kNewDir) + "/" + name);
        }
    }
}

// What root may take from a staged name as its own earlier payload.
bool RootsOwn(const struct stat &st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// What stands at a staged name before something is put there or taken from
// it: nothing, root's own earlier payload, or (false) a mount, left as it
// is. Another account's planting where others can create names is moved
// aside first.
bool ReadyToTake(const std::string &target, bool *pSomething)
{
    for (int round = 0; round < kSwapRounds; ++round) {
        struct stat st{};
        if (lstat(target.c_str(), &st) != 0) {
            *pSomething = false;
            return errno == ENOENT;
        }
        if (S_ISDIR(st.st_mode) && corv::IsMountedDevice(target.c_str(), st.st_dev)) {
            CORV_LOG("a file system is mounted on %s: it is left as it is", target.c_str());
            return false;
        }
        if (RootsOwn(st) || !corv::ParentSharedWithOthers(target.c_str())) {
            *pSomething = true;
            return true;
        }
        if (!corv::MoveAside(target.c_str())) {
            return false;
        }
    }
    return false;
}

// Puts this run's payload at its name in one rename; an earlier one there
// is swapped out in the same step where the file system can, and kept in
// the old directory until the run ends.
bool PlaceNew(const char *szName, const std::string &member)
{
    const std::string target = Target(szName);
    const std::string from = gRun.work.In(std::string(kNewDir) + "/" + szName);
    const std::string old = gRun.work.In(std::string(kOldDir) + "/" + szName);
    struct stat mine{};
    if (target.empty() || lstat(from.c_str(), &mine) != 0) {
        return false;
    }
    Placed placed{szName, true, mine.st_dev, mine.st_ino, false, member};
    for (int round = 0; round < kSwapRounds; ++round) {
        bool something = false;
        if (!ReadyToTake(target, &something)) {
            return false;
        }
        if (!something) {
            if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
                (errno != EINVAL || rename(from.c_str(), target.c_str()) != 0)) {
                if (errno == EEXIST) {
                    continue;
                }
                return false;
            }
        } else if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            placed.hadOld = rename(from.c_str(), old.c_str()) == 0;
            if (!placed.hadOld) {
                CORV_LOG("fail to keep the earlier %s [%m]", target.c_str());
            }
        } else if (errno == ENOENT) {
            continue;
        } else if (errno != EINVAL) {
            return false;
        } else {
            // Without the swap: the earlier one out first, then the new one
            // in (a stop between the two leaves neither at the name).
            if (rename(target.c_str(), old.c_str()) != 0) {
                return false;
            }
            if (rename(from.c_str(), target.c_str()) != 0) {
                rename(old.c_str(), target.c_str());
                return false;
            }
            placed.hadOld = true;
        }
        gRun.placed.push_back(placed);
        gRun.taken.erase(szName);
        return true;
    }
    return false;
}

// An earlier payload at a name this run stages nothing for: the next boot
// must not take it for this update's. It waits in the old directory.
void TakeEarlierOut(const char *szName)
{
    const std::string target = Target(szName);
    bool something = false;
    if (target.empty() || !ReadyToTake(target, &something) || !something) {
        return;
    }
    if (rename(target.c_str(), gRun.work.In(std::string(kOldDir) + "/" + szName).c_str()) != 0) {
        CORV_LOG("fail to take %s out of the way [%m]", target.c_str());
        return;
    }
    gRun.placed.push_back({szName, false, 0, 0, true, {}});
}

// A member taken from the patch into the new directory goes back to it.
void GiveBack(const std::string &name, const std::string &member)
{
    const std::string from = gRun.work.In(std::string(kNewDir) + "/" + name);
    const std::string to = PatchPath(member.c_str());
    if (Exists(from.c_str()) && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        CORV_LOG("fail to give %s back to the patch [%m]", member.c_str());
    }
}

// A member copied across file systems is given up by one rename into a
// directory of the run's own beside it, so that a stop leaves it whole or
// gone, never part of it at its name.
void GiveUp(const char *szMember)
{
    if (!gRun.patchDir.valid()) {
        return;
    }
    const std::string patch = "/proc/self/fd/" + std::to_string(gRun.patchDir.get());
    const std::string member = patch + "/" + szMember;
    if (!Exists(member.c_str())) {
        return;
    }
    if (!gRun.patchSide.valid() && !gRun.patchSide.Open(patch.c_str(), true)) {
        CORV_LOG("the patch keeps %s", member.c_str());
        return;
    }
    const std::string gone = std::string(kGoneDir) + "/" + szMember;
    if (!gRun.patchSide.MakeDir(kGoneDir) || rename(member.c_str(), gRun.patchSide.In(gone).c_str()) != 0) {
        CORV_LOG("remove %s fail [%m]", member.c_str());
        return;
    }
    gRun.patchSide.Remove(gone);
}

// Undoes what this run staged, last first.
void UndoStaging()
{
    for (auto it = gRun.placed.rbegin(); it != gRun.placed.rend(); ++it) {
        const std::string target = Target(it->name.c_str());
        const std::string old = gRun.work.In(std::string(kOldDir) + "/" + it->name);
        bool putBack = false;
        // A checksum list where none stood is left, as the staging's
        // failures always left it.
        if (it->placedNew && !(it->name == kChecksumFile && !it->hadOld)) {
            struct stat st{};
            if (lstat(target.c_str(), &st) != 0 || st.st_dev != it->device || st.st_ino != it->inode) {
                CORV_LOG("%s is not what this run staged: it is left as it is", target.c_str());
            } else {
                if (it->name == kStagedTarGz && IsTakenRootArchive(target.c_str())) {
                    ReturnRootArchive(target.c_str());
                }
                // The earlier payload and this run's change places in one
                // step: the name never stands empty.
                std::string off = target;
                if (it->hadOld && renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
                    off = old;
                    putBack = true;
                }
                const std::string member = it->member.empty() ? std::string() : PatchPath(it->member.c_str());
                const std::string gone = std::string(kGoneDir) + "/" + it->name;
                if (!member.empty() && !Exists(member.c_str()) && rename(off.c_str(), member.c_str()) == 0) {
                    // back in the patch, for a retry
                } else if (!gRun.work.MakeDir(kGoneDir) || rename(off.c_str(), gRun.work.In(gone).c_str()) != 0) {
                    CORV_LOG("remove %s fail [%m]", target.c_str());
                } else {
                    gRun.work.Remove(gone);
                }
            }
        }
        if (it->hadOld && !putBack &&
            renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            CORV_LOG("fail to put the earlier %s back [%m]", target.c_str());
        }
    }
    for (const auto &[name, member] : gRun.taken) {
        GiveBack(name, member);
    }
    gRun.placed.clear();
    gRun.taken.clear();
    gRun.giveUpAtEnd.clear();
}

// A member the patch carried (its list of checksums names it, or this
// patch's record) that is neither in the patch nor kept staged whole was
// given up by an earlier run that is no longer known: staging without it
// would report success with less staged than the patch brings.
bool EveryMemberAccountedFor()
{
    const std::string list = PatchPath(kChecksumFile);
    for (const Member &member : kMembers) {
        if (Exists(PatchPath(member.source).c_str()) || KeptPayload(member.staged) != Kept::No) {
            continue;
        }
        const bool recorded = std::any_of(gRun.record.begin(), gRun.record.end(),
                                          [&](const Recorded &entry) { return entry.name == member.staged; });
        const bool listed =
            updt::ForEachChecksumLine(list.c_str(), member.source, true, [](std::string_view) { return true; }) > 0;
        if (recorded || listed) {
            CORV_LOG("%s of the patch is neither in the patch nor staged by this patch's run: refused", member.source);
            return false;
        }
    }
    return true;
}

int StagingFailed()
{
    UndoStaging();
    return -1;
}

// The staged name's patch member, when it has one.
const char *MemberOf(const std::string &staged);

// What a stopped run of this patch put at the names, and what it took from
// them into the old directory (an earlier update's payloads), become this
// run's to undo when the flash stage kept that run's backup: a failure of
// this run then puts back the flash from before that run, and the earlier
// payloads with it, so that what stays staged matches the flash. Without
// that backup the roll-back keeps the flash that run wrote, and its
// payloads stay.
void AdoptStoppedStaging()
{
    struct stat patchDir{};
    const bool patchKnown = fstat(gRun.patchDir.get(), &patchDir) == 0;
    std::vector<std::string> names;
    for (const Recorded &entry : gRun.record) {
        names.push_back(entry.name);
    }
    {
        const corv::SortedDir old(gRun.work.In(kOldDir).c_str());
        for (int i = 0; i < old.Count(); ++i) {
            names.push_back(old.Name(i));
        }
    }
    for (const char *szName : kPlacedNames) {
        if (std::find(names.begin(), names.end(), szName) == names.end()) {
            continue;
        }
        Placed placed{szName, false, 0, 0, Exists(gRun.work.In(std::string(kOldDir) + "/" + szName).c_str()), {}};
        for (const Recorded &entry : gRun.record) {
            if (entry.name == szName && IsObject(Target(szName), entry.device, entry.inode)) {
                placed.placedNew = true;
                placed.device = static_cast<dev_t>(entry.device);
                placed.inode = static_cast<ino_t>(entry.inode);
            }
        }
        // Moved out of the patch (the same file system): a failure gives it
        // back.
        const char *szMember = MemberOf(szName);
        if (placed.placedNew && szMember != nullptr && patchKnown && placed.device == patchDir.st_dev) {
            placed.member = szMember;
        }
        if (placed.placedNew || placed.hadOld) {
            gRun.placed.push_back(placed);
        }
    }
}

// A roll-back before this run reached its staging puts the flash back to
// what it was before a stopped run of this patch (the flash stage kept that
// run's backup): what that run staged is undone with it, so that the
// earlier payloads match that flash again.
void TakeUpStoppedStaging()
{
    if (!gFlashBackupOfStoppedRunKept || !gRun.work.Open(gszWorkVolume, false)) {
        return;
    }
    gRun.patchDir.reset(open(gszPatchDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string identity = PatchIdentity();
    std::string recordedFor;
    std::vector<Recorded> entries;
    if (!gRun.patchDir.valid() || identity.empty() || !ReadRecord(gRun.work, &recordedFor, &entries) ||
        recordedFor != identity) {
        gRun.work.Close();
        return;
    }
    gRun.record = entries;
    KeepSwappedOut(gRun.work, gRun.record);
    AdoptStoppedStaging();
}

// The staging's own directory on the work volume, taken up with what a
// stopped run of this patch recorded there, or made anew.
bool OpenStaging()
{
    UPDTReleaseStaging();
    if (!gRun.work.Open(gszWorkVolume, true)) {
        return false;
    }
    // A stopped run gave up members of the patch only across file systems
    // through this directory in the patch: they are gone either way.
    if (gRun.patchSide.Open(gszPatchDir, false)) {
        gRun.patchSide.Release();
    }
    gRun.patchDir.reset(open(gszPatchDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string identity = PatchIdentity();
    std::string recordedFor;
    std::vector<Recorded> entries;
    const bool same = !identity.empty() && ReadRecord(gRun.work, &recordedFor, &entries) && recordedFor == identity;
    gRun.record = same ? entries : std::vector<Recorded>{};
    if (!same) {
        gRun.work.Remove(kRecordFile);
        gRun.work.Remove(kOldDir);
    }
    gRun.work.Remove(kGoneDir);
    KeepSwappedOut(gRun.work, gRun.record);
    ClearUnrecorded(gRun.work, gRun.record);
    if (identity.empty() || !gRun.patchDir.valid() || !gRun.work.MakeDir(kNewDir) || !gRun.work.MakeDir(kOldDir) ||
        (!same && !AppendRecord(gRun.work, identity))) {
        CORV_LOG("fail to prepare %s", gRun.work.Shown().c_str());
        gRun.work.Close();
        return false;
    }
    if (same && gFlashBackupOfStoppedRunKept) {
        AdoptStoppedStaging();
    }
    return true;
}

// A payload from the patch into the new directory: one rename on the same
// file system (recorded first: a stop after it leaves the member staged
// whole), else a copy, recorded once it stands whole, whose source is given
// up only once it stands at its name. False when nothing was staged.
bool TakeMember(const char *szSource, const char *szStaged, std::vector<const char *> *pGiveUp)
{
    const std::string source = PatchPath(szSource);
    const std::string into = gRun.work.In(std::string(kNewDir) + "/" + szStaged);
    struct stat st{};
    if (lstat(source.c_str(), &st) != 0) {
        return false;
    }
    char szCmd[kPathSize] = {};
    const std::string quotedSource = Quoted(source.c_str());
    const std::string quotedInto = Quoted(into.c_str());
    const bool sameFs = st.st_dev == gRun.work.Device();
    if (sameFs && !AppendRecord(gRun.work, std::string(szStaged) + " " +
                                               std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                                               std::to_string(static_cast<unsigned long long>(st.st_ino)))) {
        return false;
    }
    if (!corv::FormatWhole(szCmd, sizeof szCmd, sameFs ? "/bin/mv -f -- %s %s" : "/bin/cp -a -- %s %s",
                           quotedSource.c_str(), quotedInto.c_str()) ||
        UPDTExecute(szCmd) != 0) {
        CORV_LOG("mv %s to %s/%s fail.", szSource, gszWorkVolume, szStaged);
        gRun.work.Remove(std::string(kNewDir) + "/" + szStaged);
        return false;
    }
    if (sameFs) {
        gRun.record.push_back({szStaged, static_cast<unsigned long long>(st.st_dev),
                               static_cast<unsigned long long>(st.st_ino)});
        gRun.taken[szStaged] = szSource;
        return true;
    }
    if (syncfs(gRun.work.Fd()) != 0 || !RecordNew(szStaged)) {
        gRun.work.Remove(std::string(kNewDir) + "/" + szStaged);
        return false;
    }
    pGiveUp->push_back(szSource);
    return true;
}

const char *MemberOf(const std::string &staged)
{
    for (const Member &member : kMembers) {
        if (staged == member.staged) {
            return member.source;
        }
    }
    return nullptr;
}

// A stopped run recorded the archive it staged whole, but not yet its
// checksum line: the line is written for that archive, which is taken up as
// it stands (staging it again would copy a file onto itself).
bool KeepStoppedArchive(const char *szName, const char **pStaged)
{
    CORV_LOG("%s staged by a run of this patch that did not end is kept", Target(szName).c_str());
    const UPDTCheckedArchive &checked = UPDTCheckedRootArchive();
    const bool summed = szName == kStagedTarGz && checked.fd >= 0;
    const Expected expected = summed ? Expected{&checked.crc, &checked.size} : Expected{};
    const std::string staged = gRun.work.In(std::string(kNewDir) + "/" + szName);
    const std::string shown = Target(szName);
    if (WriteStagedChecksum(staged.c_str(), expected, shown.c_str()) != 0) {
        CORV_LOG("Failed to write checksum of %s under %s", shown.c_str(), gszWorkVolume);
        return false;
    }
    if (syncfs(gRun.work.Fd()) != 0 || !RecordNew(kChecksumFile)) {
        return false;
    }
    *pStaged = szName;
    return true;
}

// The root archive, decompressed or as it is, with its checksum line, into
// the new directory. *pStaged: the staged archive's name, when one was.
bool StageRootArchive(const PATCHVERINFO &patch, bool decompress, const char **pStaged)
{
    *pStaged = nullptr;
    for (const char *szKept : {kStagedTar, kStagedTarGz}) {
        if (KeptPayload(szKept) == Kept::InNew) {
            return KeepStoppedArchive(szKept, pStaged);
        }
    }
    const std::string source = PatchPath(kRootArchive);
    corv::UniqueFd ownArchive;
    bool refused = false;
    const int archive = RootArchiveToStage(source.c_str(), &ownArchive, &refused);
    if (refused) {
        return false;
    }
    if (archive < 0) {
        return true;
    }
    // What was checked is what is staged: the bytes from the descriptor the
    // check opened, still as it summed them once they are unpacked.
    const UPDTCheckedArchive &checked = UPDTCheckedRootArchive();
    const bool summed = checked.fd >= 0 && archive == checked.fd;
    const Expected expected = summed ? Expected{&checked.crc, &checked.size} : Expected{};
    const char *szName = decompress ? kStagedTar : kStagedTarGz;
    const std::string staged = gRun.work.In(std::string(kNewDir) + "/" + szName);
    const std::string shown = Target(szName);
    if (szName == kStagedTar) {
        CORV_LOG("Decompress hda1.tgz to CorvUpgrade.tar");
        if (!Decompress(archive, staged.c_str(), shown.c_str(), patch.extractSize) ||
            (summed && !StillAsChecked(archive, checked.crc, checked.size))) {
            return false;
        }
        if (WriteStagedChecksum(staged.c_str(), {}, shown.c_str()) != 0) {
            CORV_LOG("Failed to write checksum of %s under %s", shown.c_str(), gszWorkVolume);
            return false;
        }
    } else {
        CORV_LOG("Move hda1.tgz to %s", kStagedTarGz);
        if (!PlaceOpenedCopy(archive, staged.c_str(), shown.c_str())) {
            return false;
        }
        if (WriteStagedChecksum(staged.c_str(), expected, shown.c_str()) != 0) {
            CORV_LOG("Failed to write checksum of %s under %s", shown.c_str(), gszWorkVolume);
            return false;
        }
    }
    if (syncfs(gRun.work.Fd()) != 0 || !RecordNew(szName) || !RecordNew(kChecksumFile)) {
        return false;
    }
    *pStaged = szName;
    return true;
}

// The root archive staged as it is is given up by the patch once it stands
// at its name; removing the staged payloads then puts it back.
void GiveUpRootArchive()
{
    const std::string target = Target(kStagedTarGz);
    const std::string source = PatchPath(kRootArchive);
    struct stat st{};
    if (!Exists(source.c_str()) || lstat(target.c_str(), &st) != 0) {
        return;
    }
    gTakenRootArchive = {true, st.st_dev, st.st_ino};
    if (unlink(source.c_str()) != 0) {
        CORV_LOG("unlink %s fail [%m]", source.c_str());
    }
}

// The SAS tool of a small update, copied whole into the new directory; the
// patch keeps its own.
bool CopySasToolIn()
{
    char szCmd[kPathSize] = {};
    gRun.work.Remove(std::string(kNewDir) + "/" + kSasTool);
    const std::string source = Quoted(PatchPath(kSasTool).c_str());
    const std::string into = Quoted(gRun.work.In(std::string(kNewDir) + "/" + kSasTool).c_str());
    if (!corv::FormatWhole(szCmd, sizeof szCmd, "/bin/cp -rf -- %s %s", source.c_str(), into.c_str()) ||
        UPDTExecute(szCmd) != 0) {
        CORV_LOG("/bin/cp -rf -- %s %s fail.", kSasTool, Target(kSasTool).c_str());
        return false;
    }
    return true;
}

// What a run that did not end left in the staging's own directory: what no
// retry needs goes, the payloads its record names stay. Anything else at
// the name is moved aside, a mount left alone (Scratch::Open).
void ClearStoppedScratch()
{
    Scratch work;
    if (!work.Open(gszWorkVolume, false)) {
        return;
    }
    CORV_LOG("clearing %s, left by an update that did not end", work.Shown().c_str());
    std::string identity;
    std::vector<Recorded> record;
    // The earlier payloads a stopped run took from the names stay with its
    // record: a retry of its patch puts them back if it fails.
    if (!ReadRecord(work, &identity, &record)) {
        work.Remove(kOldDir);
    }
    work.Remove(kGoneDir);
    KeepSwappedOut(work, record);
    ClearUnrecorded(work, record);
}

// The work directories of earlier versions are no longer used, and carry
// no mark: nothing there is provably a stopped run's. Moved aside, never
// emptied; a mount is left alone.
void ClearEarlierWorkDir(const char *szName)
{
    const std::string path = std::string(gszWorkVolume) + "/" + szName;
    corv::UniqueFd dir;
    struct stat st{};
    switch (Judge(path, &dir, &st)) {
    case AtName::Nothing:
        return;
    case AtName::Mount:
        CORV_LOG("a file system is mounted on %s: it is left as it is", path.c_str());
        return;
    case AtName::Other:
    case AtName::Ours:
        corv::MoveAside(path.c_str());
        return;
    }
}

// Copies the payload a stopped run of this patch staged whole from the
// member (in the staging's new directory or at its name) to
// "<dest>/<member>": 0; 1 when no run of this patch kept it; -1 when the
// copy failed.
int CopyKeptMember(const char *szMember, const char *szDest)
{
    const char *szStaged = nullptr;
    for (const Member &member : kMembers) {
        if (strcmp(member.source, szMember) == 0) {
            szStaged = member.staged;
        }
    }
    Scratch work;
    std::string identity;
    std::vector<Recorded> record;
    if (szStaged == nullptr || !work.Open(gszWorkVolume, false) || !ReadRecord(work, &identity, &record) ||
        identity != PatchIdentity()) {
        return 1;
    }
    for (const Recorded &entry : record) {
        if (entry.name != szStaged) {
            continue;
        }
        for (const std::string &path : {work.In(std::string(kNewDir) + "/" + szStaged), Target(szStaged)}) {
            if (!IsObject(path, entry.device, entry.inode)) {
                continue;
            }
            const std::string to = std::string(szDest) + "/" + szMember;
            return WLIBCExecl("/bin/cp", 0xAB, "-rf", "--", path.c_str(), to.c_str(), nullptr) == 0 ? 0 : -1;
        }
    }
    return 1;
}

// Renamed at a run's end, and left there by a stop before it was emptied:
// root's own marked directory is removed, an empty one of root's too
// (a stop between its mark's removal and its own).
void ClearEndedScratches()
{
    const std::string prefix = std::string(kScratchName) + kEndedInfix;
    const corv::SortedDir entries(gszWorkVolume);
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string_view name = entries.Name(i);
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
            continue;
        }
        const std::string path = std::string(gszWorkVolume) + "/" + entries.Name(i);
        corv::UniqueFd dir;
        struct stat st{};
        switch (Judge(path, &dir, &st)) {
        case AtName::Ours:
            CORV_LOG("removing %s, left by an update that did not end", path.c_str());
            if (!corv::RemoveNoFollow(path.c_str())) {
                CORV_LOG("fail to remove %s [%m]", path.c_str());
            }
            break;
        case AtName::Other:
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                (st.st_mode & 077) == 0) {
                rmdir(path.c_str()); // only an empty one goes
            }
            break;
        case AtName::Mount:
        case AtName::Nothing:
            break;
        }
    }
}

} // namespace

void UPDTClearStoppedRunLeftovers(void)
try {
    gFlashBackupOfStoppedRunKept = false; // a run begins
    ClearStoppedScratch();
    ClearEndedScratches();
    for (const char *szName : kEarlierWorkDirs) {
        ClearEarlierWorkDir(szName);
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

void UPDTNoteFlashBackupOfStoppedRunKept(void)
{
    gFlashBackupOfStoppedRunKept = true;
}

void UPDTRemoveUpgradeFiles(void)
try {
    if (!gRun.work.valid()) {
        TakeUpStoppedStaging();
    }
    UndoStaging();
} CORV_FAIL_ON_EXCEPTION_VOID

void UPDTReleaseStaging(void)
try {
    for (const std::string &member : gRun.giveUpAtEnd) {
        GiveUp(member.c_str());
    }
    gRun.giveUpAtEnd.clear();
    gRun.work.Release(kRecordFile);
    gRun.patchSide.Release();
    gRun.patchDir.reset();
    gRun.record.clear();
    gRun.placed.clear();
    gRun.taken.clear();
} CORV_FAIL_ON_EXCEPTION_VOID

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
    // The room is counted as the volume stands, before the staging's own
    // directory takes its share.
    const bool archive = UPDTCheckedRootArchive().fd >= 0 || Exists(PatchPath(kRootArchive).c_str());
    const bool decompress = archive && (isForceDecompress != 0 || ShouldDecompress(*pPatch));
    if (!OpenStaging()) {
        CORV_LOG("fail to stage on %s: no directory of the run's own there", gszWorkVolume);
        return StagingFailed();
    }
    // A payload a stopped run of this patch recorded and left whole is kept:
    // the patch gave it up, and staging it again would stage nothing.
    std::vector<const char *> giveUp;
    bool archiveKept = false;
    for (const char *szName : {kStagedTar, kStagedTarGz}) {
        const Kept archive = KeptPayload(szName);
        if (archive != Kept::No && KeptPayload(kChecksumFile) != Kept::No) {
            CORV_LOG("%s staged by a run of this patch that did not end is kept", Target(szName).c_str());
            archiveKept = true;
        }
    }
    if (!EveryMemberAccountedFor()) {
        return StagingFailed();
    }
    const char *szArchive = nullptr;
    if (!archiveKept && !StageRootArchive(*pPatch, decompress, &szArchive)) {
        return StagingFailed();
    }
    const bool archiveStaged = archiveKept || szArchive != nullptr;

    UPDTProgressSet('C', 70);
    std::vector<std::string> stays;
    for (const Member &member : kMembers) {
        const Kept kept = KeptPayload(member.staged);
        if (kept != Kept::No) {
            CORV_LOG("%s staged by a run of this patch that did not end is kept", Target(member.staged).c_str());
            struct stat patchDir{};
            struct stat payload{};
            if (Exists(PatchPath(member.source).c_str())) {
                giveUp.push_back(member.source);
            } else if (kept == Kept::InNew && stat(gszPatchDir, &patchDir) == 0 &&
                       lstat(gRun.work.In(std::string(kNewDir) + "/" + member.staged).c_str(), &payload) == 0 &&
                       payload.st_dev == patchDir.st_dev) {
                // Moved out of the patch: a failure gives it back.
                gRun.taken[member.staged] = member.source;
            }
            if (kept == Kept::AtName) {
                stays.push_back(member.staged);
            }
            continue;
        }
        TakeMember(member.source, member.staged, &giveUp);
    }
    for (const char *szName : {kStagedTar, kStagedTarGz, kChecksumFile}) {
        if (archiveKept && KeptPayload(szName) == Kept::AtName) {
            stays.push_back(szName);
        }
    }

    // Every payload stands whole: each goes to its name.
    for (const char *szName : kPlacedNames) {
        if (std::find(stays.begin(), stays.end(), szName) != stays.end()) {
            continue;
        }
        if (!Exists(gRun.work.In(std::string(kNewDir) + "/" + szName).c_str())) {
            // A name this run stages nothing for keeps what stands there,
            // but for the other name of the root archive this run replaces:
            // the checksum list names one archive.
            if (archiveStaged && (szName == kStagedTar || szName == kStagedTarGz)) {
                TakeEarlierOut(szName);
            }
            continue;
        }
        const auto taken = gRun.taken.find(szName);
        const std::string member = taken != gRun.taken.end() ? taken->second : std::string();
        if (PlaceNew(szName, member)) {
            continue;
        }
        CORV_LOG("fail to put %s in place [%m]", Target(szName).c_str());
        if (szName == kStagedTar || szName == kStagedTarGz || szName == kChecksumFile) {
            return StagingFailed();
        }
        // Only logged: the patch keeps the member, and no earlier payload
        // stays at the name.
        if (!member.empty()) {
            GiveBack(szName, member);
            gRun.taken.erase(szName);
        }
        for (const Member &m : kMembers) {
            if (std::string_view(m.staged) == szName) {
                giveUp.erase(std::remove(giveUp.begin(), giveUp.end(), m.source), giveUp.end());
            }
        }
        TakeEarlierOut(szName);
    }
    // Given up at the run's end, once nothing can roll it back.
    gRun.giveUpAtEnd.assign(giveUp.begin(), giveUp.end());
    if (szArchive == kStagedTarGz || (archiveKept && KeptPayload(kStagedTarGz) != Kept::No)) {
        GiveUpRootArchive();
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
    if (!Exists(PatchPath(kSasTool).c_str())) {
        return;
    }
    if (!OpenStaging()) {
        // No directory of the run's own: the old tool is not left for the
        // next boot to take for this update's.
        const std::string target = Target(kSasTool);
        bool something = false;
        if (ReadyToTake(target, &something) && something) {
            corv::MoveAside(target.c_str());
        }
        CORV_LOG("fail to put %s in place", target.c_str());
        return;
    }
    if (!CopySasToolIn() || !PlaceNew(kSasTool, {})) {
        CORV_LOG("fail to put %s in place [%m]", Target(kSasTool).c_str());
        TakeEarlierOut(kSasTool);
    }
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
