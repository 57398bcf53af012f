// Flash writing: the raw backup of every partition, erase/write/verify with
// three attempts per partition, the directory entry rewrite, and the
// roll-back from the backup.
#include "exception_barrier.h"
#include "updater_flash.h"

#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib.h"
#include "malloc_ptr.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_held_dir.h"
#include "updater_payload.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int64_t gFlashProgressDone = 0;
int64_t gFlashProgressTotal = 0;
int64_t gFlashProgressBase = 0;

namespace {

constexpr const char *kBackupDir = "b@ckup";
// Written into the backup directory once every partition's copy is on disk:
// a backup with it holds the flash from before the run that made it.
constexpr const char *kBackupComplete = "complete";
constexpr size_t kCompareChunk = 64 * 1024;
constexpr uint32_t kEraseChunk = 0x80000;
constexpr int kAttempts = 3;
constexpr int kCopyChunk = 0x4000;
constexpr int kVerifyChunk = 8192;
// Weight units per image byte: 5 erase, 1 write, 1 verify, and headroom.
constexpr double kTotalWeight = 7.7;
// Large enough for every command with the longest patch directory quoted
// (each of its 255 bytes may take four).
constexpr size_t kCmdSize = 4096;

void ReportFlashProgress()
{
    // With nothing to write the stage counts as if one byte were written.
    const int64_t total = gFlashProgressTotal > 0 ? gFlashProgressTotal : static_cast<int64_t>(1 * kTotalWeight);
    int64_t percent = gFlashProgressDone * 40 / total + 60;
    if (percent > INT_MAX) {
        percent = INT_MAX;
    }
    UPDTProgressSet('P', static_cast<int>(percent));
}

std::string FisName(const FIS_ENTRY &entry)
{
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

MTD_FIS_ENTRY FisRecord(const char *szName, uint32_t flashBase, uint32_t size, uint32_t dataLength)
{
    MTD_FIS_ENTRY record{};
    strncpy(record.name, szName, sizeof record.name - 1);
    record.flash_base = flashBase;
    record.size = size;
    record.data_length = dataLength;
    return record;
}

// A command that would not fit its buffer is never run cut short.
bool FormatCommand(char *szCmd, size_t cbCmd, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool FormatCommand(char *szCmd, size_t cbCmd, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    bool whole = corv::FormatWholeV(szCmd, cbCmd, format, args);
    va_end(args);
    if (!whole) {
        syslog(LOG_ERR, "%s:%d failed to execute cmd=[%s], ret = %d", CORV_SOURCE_FILE, __LINE__, format, -1);
    }
    return whole;
}

std::string Quoted(std::string_view word)
{
    return corv::ShellQuote(word);
}

bool WriteWhole(int fd, const void *buf, size_t count)
{
    ssize_t done;
    do {
        done = CORVPlatformDeviceWrite(fd, buf, count);
    } while (done < 0 && errno == EINTR);
    return done == static_cast<ssize_t>(count);
}

// Reads up to count bytes, stopping early only at end of file or an error.
ssize_t ReadUpTo(int fd, void *buf, size_t count)
{
    auto *bytes = static_cast<unsigned char *>(buf);
    size_t have = 0;
    while (have < count) {
        ssize_t got = read(fd, bytes + have, count - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

corv::UniqueFd OpenLogged(const char *szPath, int flags, const char *caller)
{
    corv::UniqueFd fd(open(szPath, flags | O_CLOEXEC));
    if (!fd.valid()) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", CORV_SOURCE_FILE, __LINE__, caller,
               UPDTShownName(szPath).c_str(), err, strerror(err));
    }
    return fd;
}

corv::MallocPtr<unsigned char> AllocLogged(int cbBuffer, const char *caller)
{
    corv::MallocPtr<unsigned char> buffer(static_cast<unsigned char *>(malloc(static_cast<size_t>(cbBuffer))));
    if (!buffer) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", CORV_SOURCE_FILE, __LINE__, caller,
               static_cast<ssize_t>(cbBuffer), err, strerror(err));
    }
    return buffer;
}

void LogShortSource(const char *szSource, int64_t have, int64_t want, const char *caller)
{
    if (have != want) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", CORV_SOURCE_FILE,
               __LINE__, caller, UPDTShownName(szSource).c_str(), static_cast<long long>(have),
               static_cast<long long>(want), err, strerror(err));
    }
}

void LogReadError(const char *szPath, const char *caller)
{
    int err = errno;
    syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", CORV_SOURCE_FILE, __LINE__, caller,
           UPDTShownName(szPath).c_str(), err, strerror(err));
}

// Erases the partition as 0x80000-byte ranges and an erase-block tail,
// counting erase progress; a failed range is left for the verify to judge.
void EraseRanges(int fd, const char *szDevice, uint32_t size, uint32_t eraseSize)
{
    const uint32_t whole = size / kEraseChunk;
    const uint32_t rest = size % kEraseChunk;
    for (uint32_t r = 0; r < whole; ++r) {
        const uint32_t from = r * kEraseChunk;
        if (CORVMTDErasePartitionRange(fd, szDevice, from, kEraseChunk) < 0) {
            syslog(LOG_ERR, "%s: CORVMTDErasePartitionRange() %d - %d fail", "UPDTDoPatch", static_cast<int>(from),
                   static_cast<int>(from + kEraseChunk));
        }
        gFlashProgressDone += 5 * static_cast<int64_t>(kEraseChunk);
        ReportFlashProgress();
    }
    for (uint32_t t = 0; t < rest / eraseSize; ++t) {
        const uint32_t from = whole * kEraseChunk + t * eraseSize;
        if (CORVMTDErasePartitionRange(fd, szDevice, from, eraseSize) < 0) {
            syslog(LOG_ERR, "%s: CORVMTDErasePartitionRange() %d - %d fail", "UPDTDoPatch", static_cast<int>(from),
                   static_cast<int>(from + eraseSize));
        }
        gFlashProgressDone += 5 * static_cast<int64_t>(eraseSize);
        ReportFlashProgress();
    }
}

std::string BackupPath(const std::string &name)
{
    return std::string(gszPatchDir) + "/" + kBackupDir + "/" + name;
}

bool SyncPath(const std::string &path, int flags)
{
    corv::UniqueFd fd(open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() && fsync(fd.get()) == 0;
}

// The backup directory as the run may write into it: root's own that no
// other account can write. A directory of root's keeps its place (its mode
// corrected, what is not root's own in it moved aside); what another
// account left there (a member of the patch's archive, a link) is refused,
// never emptied.
bool BackupDirectoryReady(const char *szDir)
{
    if (!corv::MakeRootOnlyDirectory(szDir, 0755)) {
        CORV_LOG_FUNC("%s is not root's own directory: no backup is written there", UPDTShownName(szDir).c_str());
        return false;
    }
    return true;
}

// A backup copy's name made free before dd creates the file anew: in root's
// own directory nothing can come back there, so dd never writes through
// what stood at the name.
bool ClearBackupName(const std::string &path)
{
    if (unlink(path.c_str()) == 0 || errno == ENOENT) {
        return true;
    }
    CORV_LOG_FUNC("fail to clear %s [%m]", UPDTShownName(path).c_str());
    return false;
}

// A copy starts on its way to disk as soon as dd has written it, so that
// syncing the copies before the mark waits for little.
void StartWriteback(const std::string &path)
{
    const corv::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid()) {
        sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

// Puts every copy on disk, then the mark that the backup is whole, so that
// after a power cut the mark never stands for copies that are not there.
bool MarkBackupComplete(const FIS_ENTRY *pFisEntries, int cEntries)
{
    for (int k = 0; k < cEntries; ++k) {
        if (!SyncPath(BackupPath("mtd_" + FisName(pFisEntries[k])), O_RDONLY)) {
            return false;
        }
    }
    const std::string mark = BackupPath(kBackupComplete);
    corv::UniqueFd fd(open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd.valid() && fsync(fd.get()) == 0 && SyncPath(BackupPath(""), O_RDONLY | O_DIRECTORY);
}

// The old directory entry of a partition, or null; quiet, unlike
// GetIdxByName, since the roll-back asks about every row.
const FIS_ENTRY *FindEntry(const char *szPart, const FIS_ENTRY *pEntries, int cEntries)
{
    for (int i = 0; szPart != nullptr && i < cEntries; ++i) {
        if (strcasecmp(FisName(pEntries[i]).c_str(), szPart) == 0) {
            return &pEntries[i];
        }
    }
    return nullptr;
}

// Whether the device's first bytes are exactly the backup copy.
bool DeviceHoldsBackup(const char *szDevice, const std::string &backup)
{
    corv::UniqueFd device(open(szDevice, O_RDONLY | O_CLOEXEC));
    corv::UniqueFd copy(open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!device.valid() || !copy.valid()) {
        return false;
    }
    std::string expected(kCompareChunk, '\0');
    std::string actual(kCompareChunk, '\0');
    for (;;) {
        const ssize_t got = ReadUpTo(copy.get(), expected.data(), expected.size());
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (ReadUpTo(device.get(), actual.data(), static_cast<size_t>(got)) != got ||
            memcmp(expected.data(), actual.data(), static_cast<size_t>(got)) != 0) {
            return false;
        }
    }
}

// The flash directory as the flash holds it now.
std::vector<FIS_ENTRY> CurrentDirectory()
{
    int cbDirectory = 0;
    if (CORVMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbDirectory) < 0 || cbDirectory <= 0) {
        return {};
    }
    std::vector<FIS_ENTRY> entries(static_cast<size_t>(cbDirectory) / sizeof(FIS_ENTRY));
    const int count = CORVMTDGetPartitionInfo(gszDevMtdPartition, entries.data(), cbDirectory, &cbDirectory);
    entries.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return entries;
}

enum class Restore { kNothing, kEntry, kPartition };

// What a partition needs to be as the backup found it: a rewritten one is
// always restored; any other is restored as far as it differs, since a run
// that never finished may have written it before this run began.
Restore RestoreNeeded(const PATCHINFO &entry, const FIS_ENTRY &old, const char *szDevice,
                      const std::vector<FIS_ENTRY> &current)
{
    if (entry.fneedupdate != 0 || !DeviceHoldsBackup(szDevice, BackupPath("mtd_" + FisName(old)))) {
        return Restore::kPartition;
    }
    const FIS_ENTRY *now = FindEntry(FisName(old).c_str(), current.data(), static_cast<int>(current.size()));
    if (now == nullptr || now->flash_base != old.flash_base || now->size != old.size ||
        now->data_length != old.data_length) {
        return Restore::kEntry;
    }
    return Restore::kNothing;
}

enum class Attempt { kDone, kRetry, kGiveUp, kFail };

// One erase/write/verify pass over a planned partition.
Attempt TryPartition(const PATCHINFO &entry, const char *szDevice, int64_t earlierBytes, ssize_t attempt)
{
    gFlashProgressDone = gFlashProgressBase + 2 * earlierBytes;
    ReportFlashProgress();

    if (CORVMTDUnlock(szDevice) < 0) {
        syslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTDoPatch", szDevice);
        return Attempt::kRetry;
    }
    syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%zd/%d]...", CORV_SOURCE_FILE, __LINE__,
           "UPDTDoPatch", szDevice, attempt, kAttempts);

    mtd_info_user info{};
    if (CORVMTDGetDeviceInfo(szDevice, &info, sizeof info) != 0) {
        syslog(LOG_ERR, "Failed to get information of the device [%s]!!\n", szDevice);
        return Attempt::kGiveUp;
    }
    if (info.erasesize > kEraseChunk) {
        syslog(LOG_ERR, "%s:%d(%s) ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!",
               CORV_SOURCE_FILE, __LINE__, "UPDTDoPatch");
        return Attempt::kGiveUp;
    }
    // A zero erase size cannot divide the tail: treated like a tail that is
    // not made of erase blocks.
    const uint32_t rest = info.size % kEraseChunk;
    if (info.erasesize == 0 || rest % info.erasesize != 0) {
        syslog(LOG_ERR, "%s: CORVMTDErasePartition() fail, Erase MTD rest of size fail !!", "UPDTDoPatch");
        return Attempt::kRetry;
    }

    corv::UniqueFd fd(CORVMTDOpenPartition(szDevice, O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        return Attempt::kFail;
    }
    EraseRanges(fd.get(), szDevice, info.size, info.erasesize);
    fd.reset();
    gFlashProgressBase += 5 * static_cast<int64_t>(info.size);

    // The image as the patch check took it; on its own, the patch's file.
    std::string source = UPDTImageSource(entry.file);
    if (!source.empty() && source.front() != '/') {
        source = std::string(gszPatchDir) + "/" + source;
    }
    syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%zd/%d]...", CORV_SOURCE_FILE, __LINE__,
           "UPDTDoPatch", szDevice, attempt, kAttempts);
    if (UPDTCopyFile(source.c_str(), szDevice, entry.datalen, kCopyChunk) != 0) {
        return Attempt::kRetry;
    }
    syslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%zd/%d]...", CORV_SOURCE_FILE, __LINE__,
           "UPDTDoPatch", szDevice, attempt, kAttempts);
    if (UPDTVerifyFile(source.c_str(), szDevice, entry.datalen, kVerifyChunk) != 0) {
        return Attempt::kRetry;
    }
    return Attempt::kDone;
}

} // namespace

int UPDTBackupOldPartition(const FIS_ENTRY *pFisEntries, int cEntries)
try {
    if (pFisEntries == nullptr || cEntries <= 0) {
        CORV_LOG_FUNC("parameter error ");
        return -1;
    }
    // A whole backup left by a run that never finished holds the flash from
    // before that run; a copy taken now could hold its half-written images.
    if (UPDTFlashBackupComplete()) {
        CORV_LOG_FUNC("keep the flash backup of an unfinished update in %s/%s", UPDTShownName(gszPatchDir).c_str(),
                      kBackupDir);
        UPDTNoteFlashBackupOfStoppedRunKept();
        return 0;
    }
    // Only what root made is cleared below; anything else at the name stops
    // the backup before a tool walks into it.
    const std::string dir = std::string(gszPatchDir) + "/" + kBackupDir;
    struct stat st{};
    if (lstat(dir.c_str(), &st) == 0 && !BackupDirectoryReady(dir.c_str())) {
        return -1;
    }
    char szCmd[kCmdSize];
    const std::string patchDir = Quoted(gszPatchDir);
    if (!FormatCommand(szCmd, sizeof szCmd, "/bin/rm -rf %s/%s; /bin/mkdir -p %s/%s", patchDir.c_str(), kBackupDir,
                       patchDir.c_str(), kBackupDir)) {
        return -1;
    }
    syslog(LOG_ERR, "szCmd=[%s]", UPDTShownName(szCmd).c_str());
    if (UPDTExecute(szCmd) != 0 || !BackupDirectoryReady(dir.c_str())) {
        return -1;
    }

    for (int k = 0; k < cEntries; ++k) {
        const std::string name = FisName(pFisEntries[k]);
        const char *szDevice = SzUPDTGetDeviceByName(name.c_str());
        if (szDevice == nullptr) {
            CORV_LOG_FUNC("fail to get device path");
            return -1;
        }
        if (!ClearBackupName(BackupPath("mtd_" + name)) ||
            !FormatCommand(szCmd, sizeof szCmd, "/bin/dd if=%s of=%s/%s/%s bs=16384", Quoted(szDevice).c_str(),
                           patchDir.c_str(), kBackupDir, Quoted("mtd_" + name).c_str())) {
            return -1;
        }
        CORV_LOG_FUNC("command=[%s]", UPDTShownName(szCmd).c_str());
        if (UPDTExecute(szCmd) != 0) {
            return -1;
        }
        StartWriteback(BackupPath("mtd_" + name));
        UPDTProgressSet('P', 30 + 5 * k);
    }
    if (!MarkBackupComplete(pFisEntries, cEntries)) {
        CORV_LOG_FUNC("fail to sync the flash backup [%m]");
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTFlashBackupComplete(void)
{
    // On the stack: a failed allocation must not read as "no backup", after
    // which the backup of an unfinished run would be taken anew.
    char szDir[PATH_MAX];
    char szMark[PATH_MAX];
    if (!corv::FormatWhole(szDir, sizeof szDir, "%s/%s", gszPatchDir, kBackupDir) ||
        !corv::FormatWhole(szMark, sizeof szMark, "%s/%s", szDir, kBackupComplete)) {
        return 0;
    }
    // What another account could have changed is not the flash as it was.
    return corv::IsRootOnlyDirectory(szDir) && corv::IsRootTrustedFile(szMark) ? 1 : 0;
}

int UPDTFlashBackupUnmark(void)
try {
    const std::string mark = BackupPath(kBackupComplete);
    if (unlink(mark.c_str()) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        CORV_LOG_FUNC("fail to remove %s [%m]", UPDTShownName(mark).c_str());
        return -1;
    }
    return SyncPath(BackupPath(""), O_RDONLY | O_DIRECTORY) ? 0 : -1;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTCopyFile(const char *szSource, const char *szDest, int64_t cbLength, int cbBuffer)
try {
    if (szSource == nullptr || szDest == nullptr || cbLength == 0 || cbBuffer <= 0) {
        return -1;
    }
    corv::UniqueFd source = OpenLogged(szSource, O_RDONLY, __func__);
    if (!source.valid()) {
        return -1;
    }
    corv::UniqueFd dest = OpenLogged(szDest, O_WRONLY, __func__);
    if (!dest.valid()) {
        return -1;
    }
    corv::MallocPtr<unsigned char> buffer = AllocLogged(cbBuffer, __func__);
    if (!buffer) {
        return -1;
    }

    int64_t copied = 0;
    for (;;) {
        errno = 0;
        ssize_t got = ReadUpTo(source.get(), buffer.get(), static_cast<size_t>(cbBuffer));
        if (got < 0 || errno > 0) {
            LogReadError(szSource, __func__);
            return -1;
        }
        if (got == 0) {
            break;
        }
        if (!WriteWhole(dest.get(), buffer.get(), static_cast<size_t>(got))) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", CORV_SOURCE_FILE, __LINE__, __func__, szDest,
                   err, strerror(err));
            return -1;
        }
        copied += got;
        gFlashProgressDone += got;
        ReportFlashProgress();
    }
    LogShortSource(szSource, copied, cbLength, __func__);
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTVerifyFile(const char *szSource, const char *szDest, int64_t cbLength, int cbBuffer)
try {
    if (szSource == nullptr || szDest == nullptr || cbLength == 0 || cbBuffer <= 0) {
        return -1;
    }
    corv::UniqueFd source = OpenLogged(szSource, O_RDONLY, __func__);
    if (!source.valid()) {
        return -1;
    }
    corv::UniqueFd dest = OpenLogged(szDest, O_RDONLY, __func__);
    if (!dest.valid()) {
        return -1;
    }
    corv::MallocPtr<unsigned char> expected = AllocLogged(cbBuffer, __func__);
    if (!expected) {
        return -1;
    }
    corv::MallocPtr<unsigned char> actual = AllocLogged(cbBuffer, __func__);
    if (!actual) {
        return -1;
    }

    int64_t compared = 0;
    for (;;) {
        errno = 0;
        ssize_t got = ReadUpTo(source.get(), expected.get(), static_cast<size_t>(cbBuffer));
        if (got < 0 || errno > 0) {
            LogReadError(szSource, __func__);
            return -1;
        }
        if (got == 0) {
            break;
        }
        errno = 0;
        if (ReadUpTo(dest.get(), actual.get(), static_cast<size_t>(got)) != got) {
            LogReadError(szDest, __func__);
            return -1;
        }
        if (memcmp(expected.get(), actual.get(), static_cast<size_t>(got)) != 0) {
            syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%lld", CORV_SOURCE_FILE, __LINE__,
                   __func__, UPDTShownName(szSource).c_str(), szDest, static_cast<long long>(compared));
            return -1;
        }
        compared += got;
        gFlashProgressDone += got;
        ReportFlashProgress();
    }
    LogShortSource(szSource, compared, cbLength, __func__);
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTDoPatch(const FIS_ENTRY *pFisEntries, int cEntries)
try {
    if (pFisEntries == nullptr || cEntries <= 0) {
        CORV_LOG_FUNC("parameter error ");
        return -1;
    }

    for (int i = 0; i < gPatchInfoCount; ++i) {
        if (gPatchInfo[i].balance < 0) {
            CORV_LOG_FUNC("NEED RESIZE THE PARTITION");
            if (ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount) != 0) {
                CORV_LOG_FUNC("fail to resize");
                return -1;
            }
            break;
        }
    }

    int64_t planned = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        if (gPatchInfo[i].fneedupdate == 1) {
            planned += gPatchInfo[i].datalen;
        }
    }
    gFlashProgressTotal = static_cast<int64_t>(static_cast<double>(gFlashProgressTotal + planned) * kTotalWeight);

    int64_t earlierBytes = 0;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO &entry = gPatchInfo[i];
        if (entry.fneedupdate == 0) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, entry.part);
            // Only a boot loader found on the flash already plans a length
            // other than its entry's.
            const FIS_ENTRY *old = FindEntry(entry.part, pFisEntries, cEntries);
            if (old != nullptr && old->data_length != entry.datalen) {
                const MTD_FIS_ENTRY record = FisRecord(entry.part, entry.start, entry.size, entry.datalen);
                if (CORVMTDModifyFISEntry(gszDevMtdPartition, &record) < 0) {
                    syslog(LOG_ERR, "%s: CORVMTDModifyFISEntry() fail", __func__);
                    return -1;
                }
                syslog(LOG_ERR, "%s: entry of [%s] set to its image's length", __func__, entry.part);
            }
            continue;
        }
        const char *szDevice = SzUPDTGetDeviceByName(entry.part);
        if (szDevice == nullptr) {
            CORV_LOG_FUNC("fail to get device path");
            return -1;
        }
        if (CORVMTDModifyPartitionSize(szDevice, entry.start, entry.size) < 0) {
            syslog(LOG_ERR, "%s: CORVMTDModifyPartitionSize() fail", __func__);
            return -1;
        }

        ssize_t attempts = 0;
        Attempt result = Attempt::kRetry;
        while (attempts < kAttempts && result == Attempt::kRetry) {
            result = TryPartition(entry, szDevice, earlierBytes, attempts);
            ++attempts;
        }
        if (result == Attempt::kFail) {
            return -1;
        }
        if (result != Attempt::kDone) {
            syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %zd counts failed ...", CORV_SOURCE_FILE, __LINE__, __func__,
                   entry.part, attempts);
            return -1;
        }

        const MTD_FIS_ENTRY record = FisRecord(entry.part, entry.start, entry.size, entry.datalen);
        if (CORVMTDModifyFISEntry(gszDevMtdPartition, &record) < 0) {
            syslog(LOG_ERR, "%s: CORVMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, entry.part);
        earlierBytes += entry.datalen;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTRollBack(const FIS_ENTRY *pFisEntries, int cEntries)
try {
    if (pFisEntries == nullptr || cEntries <= 0) {
        CORV_LOG_FUNC("parameter error ");
        return -1;
    }
    char szCmd[kCmdSize];
    const std::string patchDir = Quoted(gszPatchDir);
    const std::vector<FIS_ENTRY> current = CurrentDirectory();
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCHINFO &entry = gPatchInfo[i];
        const FIS_ENTRY *found = FindEntry(entry.part, pFisEntries, cEntries);
        if (found == nullptr && entry.fneedupdate == 0) {
            syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, entry.part);
            continue;
        }
        if (found == nullptr) {
            CORV_LOG_FUNC("get idx of partition %d [%s] fail", i, entry.part);
            return -1;
        }
        const FIS_ENTRY &old = *found;
        const std::string oldName = FisName(old);
        const char *szDevice = SzUPDTGetDeviceByName(entry.part);
        if (szDevice == nullptr) {
            CORV_LOG_FUNC("fail to get device path");
            return -1;
        }
        const Restore restore = RestoreNeeded(entry, old, szDevice, current);
        if (restore == Restore::kNothing) {
            syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, entry.part);
            continue;
        }
        if (CORVMTDModifyPartitionSize(szDevice, old.flash_base, old.size) < 0) {
            syslog(LOG_ERR, "%s: CORVMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        if (restore == Restore::kPartition) {
            if (CORVMTDUnlock(szDevice) < 0) {
                syslog(LOG_ERR, "%s: unlock [%s] fail", __func__, szDevice);
                return -1;
            }
            syslog(LOG_ERR, "%s:%d(%s) CORVMTDErasePartition(%s)...", CORV_SOURCE_FILE, __LINE__, __func__,
                   szDevice);
            if (CORVMTDErasePartition(szDevice) < 0) {
                syslog(LOG_ERR, "%s: CORVMTDErasePartition() fail", __func__);
                return -1;
            }
            if (!FormatCommand(szCmd, sizeof szCmd, "/bin/dd if=%s/%s/%s of=%s bs=131072", patchDir.c_str(),
                               kBackupDir, Quoted("mtd_" + oldName).c_str(), Quoted(szDevice).c_str())) {
                return -1;
            }
            CORV_LOG_FUNC("command=[%s]", UPDTShownName(szCmd).c_str());
            if (UPDTExecute(szCmd) != 0) {
                return -1;
            }
        }
        const MTD_FIS_ENTRY record = FisRecord(oldName.c_str(), old.flash_base, old.size, old.data_length);
        if (CORVMTDModifyFISEntry(gszDevMtdPartition, &record) < 0) {
            syslog(LOG_ERR, "%s: CORVMTDModifyFISEntry() fail", __func__);
            return -1;
        }
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)
