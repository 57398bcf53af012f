// The boot images on a file-system boot partition: plan, back up, install
// with a rebuilt "checksum.corv", and restore after a later failure. The
// partition is mounted at "/tmp/bootmnt" by the update flow, on root's own
// directory; the current directory is the patch directory.
//
// The backup on the work volume is the partition's own file of each image
// being updated, under its name there ("rd.gz" for the ramdisk), which the
// system keeps for the next boot. The install, the checksum lines and the
// restore work on the names the install writes (an image's name in the
// patch: the ramdisk is "rd.bin" on the partition too); the run keeps its
// own record of what stood under those names, so that the restore undoes
// exactly what the install did and touches nothing else. A file goes
// onto the partition beside its old self and is renamed over it, so that a
// power cut leaves the old file or the new one, wherever the partition has
// room for both or the files can be put in an order that makes it; only
// where no order does is a file copied in place, and then its old bytes are
// first kept in the run's own directory and put back if the write fails.
#include "atomic_rewrite.h"
#include "cksum_line.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "fd_copy.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_held_dir.h"
#include "updater_checksum_list.h"
#include "updater_payload.h"
#include "updater_run_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char *kChecksumFile = "checksum.corv";
constexpr size_t kCmdSize = 4096;
// The old bytes of a file about to be overwritten in place, in the run's own
// directory (the checked images there are named after the patch's files).
constexpr const char *kKeptInPlace = "boot-image.kept";
// Larger than any list of a boot partition: the old list is kept in memory.
constexpr size_t kMaxListBytes = 1u << 20;
// The run's own copy of what stands under a name the install writes where
// the backup on the work volume keeps another name ("rd.bin" beside the
// backup's "rd.gz"), in the run's own directory.
constexpr const char *kRunCopyPrefix = "boot-backup.";
// That record kept on disk until the run ends (see CORVBootBackupRecordIn):
// a copy of what stood under each name the install writes (the list too),
// the names that stood nowhere, and the mark that it is whole.
constexpr const char *kKeptAbsent = "absent";
constexpr const char *kKeptComplete = "complete";

std::string Quoted(const char *szWord)
{
    return corv::ShellQuote(szWord != nullptr ? szWord : "");
}

// Allocated size of a file, as the partition accounts for it; a size past
// the 32-bit field reads as its largest value, never as a small one.
uint32_t AllocatedBytes(const struct stat &st)
{
    const uint64_t bytes = static_cast<uint64_t>(st.st_blocks) * 512u;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// The path of a name on the boot partition; empty when it does not fit the
// buffers the steps use.
std::string OnPartition(const std::string &name)
{
    std::string path = std::string(UPDT_BOOT_MOUNT_POINT) + "/" + name;
    return path.size() < kCmdSize ? path : std::string();
}

// A run stopped while it wrote a file beside its old self (a power cut, a
// kill) leaves the file it was writing under a name of its own beside the
// image. Nothing else writes those names, and the update lock says that no
// other run is alive: they are removed before anything counts the
// partition's room or relies on what stands there, so that the retry finds
// the room the stopped run found.
void ClearStoppedRunLeftovers(const PATCHINFO *pEntries, int cEntries)
{
    for (int i = 0; i < cEntries; ++i) {
        const std::string installed = OnPartition(pEntries[i].file);
        if (!installed.empty()) {
            corv::RemoveStaleRewrites(installed.c_str());
        }
    }
    corv::RemoveStaleRewrites(OnPartition(kChecksumFile).c_str());
}

bool IsRegular(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The room a regular file takes on the partition; 0 for none.
uint64_t Occupied(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_blocks) * 512u : 0;
}

// Copies length bytes of from, read from offset on, to the current offset
// of to.
bool SendRange(int from, off_t offset, int to, uint64_t length)
{
    constexpr uint64_t kChunk = 1u << 30;
    while (length > 0) {
        const ssize_t n = sendfile(to, from, &offset, static_cast<size_t>(std::min(length, kChunk)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The source ended before the length it had when looked at.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

// The partition's new checksum list, built in the run's own directory
// (where only root can write) and installed exactly as written.
class ChecksumList {
public:
    // Creates the list file afresh: false when it cannot.
    bool Create()
    {
        path_ = UPDTRunFile(kChecksumListFile);
        if (path_.empty() || (unlink(path_.c_str()) != 0 && errno != ENOENT)) {
            return false;
        }
        fd_.reset(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        return fd_.valid();
    }
    // Appends the patch's checksum lines of one image.
    bool AppendImageLines(const char *szImage)
    {
        const int lines = updt::ForEachChecksumLine(kChecksumFile, szImage, false, [&](std::string_view line) {
            std::string text(line);
            if (text.empty() || text.back() != '\n') {
                text += '\n';
            }
            text_ += text;
            return write(fd_.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        });
        return lines > 0;
    }
    const std::string &Path() const { return path_; }
    const std::string &Text() const { return text_; }

private:
    static constexpr const char *kChecksumListFile = "checksum.corv.tmp";
    std::string path_;
    corv::UniqueFd fd_;
    std::string text_;
};

// What goes onto the partition under one name: the bytes of an open regular
// file (the checked copy of an image, or its backup), or bytes in memory.
struct Content {
    int fd = -1;
    const std::string *bytes = nullptr;
    uint64_t size = 0;
    mode_t mode = 0644;

    // Writes the whole content into a descriptor, from the content's start.
    bool WriteTo(int to) const
    {
        if (bytes != nullptr) {
            return corv::WriteAll(to, bytes->data(), bytes->size());
        }
        return lseek(fd, 0, SEEK_SET) == 0 && corv::CopyAll(fd, to, size);
    }
};

// The mode a file copied over the partition's file of that name gets: the
// old file's, or the copy's own for a new one.
mode_t InstalledMode(const std::string &target, mode_t sourceMode)
{
    struct stat st;
    return lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777 : sourceMode & 0755;
}

// The partition's room as root may use it: the blocks a file system keeps
// back from other accounts are root's too.
struct Space {
    bool known = false;
    uint64_t unit = 0;
    uint64_t free = 0;
};

Space PartitionSpace()
{
    Space space;
    struct statvfs vfs;
    if (statvfs(UPDT_BOOT_MOUNT_POINT, &vfs) == 0 && vfs.f_frsize != 0) {
        space.known = true;
        space.unit = vfs.f_frsize;
        space.free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    }
    return space;
}

uint64_t Rounded(uint64_t bytes, uint64_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// What a new file of `need` bytes (rounded to the partition's unit) asks of
// the room: beside the old one it needs one unit more, for the name beside
// where the directory may have to grow.
bool FitsBeside(uint64_t free, uint64_t need, uint64_t unit)
{
    return free >= need + unit;
}

// How a new file of that many bytes goes over the partition's file at
// target.
enum class Room {
    Beside,  // written beside the old file, then renamed over it
    InPlace, // no room for both: the old file is overwritten
    None,    // no room even for that: nothing is touched
};

Room RoomFor(const std::string &target, uint64_t bytes)
{
    const Space space = PartitionSpace();
    if (!space.known) {
        return Room::Beside;
    }
    const uint64_t need = Rounded(bytes, space.unit);
    if (FitsBeside(space.free, need, space.unit)) {
        return Room::Beside;
    }
    return IsRegular(target) && space.free + Occupied(target) >= need ? Room::InPlace : Room::None;
}

// The old bytes of a file about to be overwritten in place, copied whole to
// the run's own directory before the first byte changes, so that a failed
// write can be undone whether or not the run made a backup.
class KeptBytes {
public:
    KeptBytes() = default;
    KeptBytes(const KeptBytes &) = delete;
    KeptBytes &operator=(const KeptBytes &) = delete;
    ~KeptBytes()
    {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }

    // Copies the st_size bytes of the open file; false (errno set) when the
    // copy is not whole and on the disk.
    bool Take(int from, const struct stat &st)
    {
        std::string path = UPDTRunFile(kKeptInPlace);
        if (path.empty()) {
            errno = ENOENT;
            return false;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            return false;
        }
        fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_.valid()) {
            return false;
        }
        path_ = std::move(path);
        size_ = static_cast<uint64_t>(st.st_size);
        struct stat copy;
        if (!SendRange(from, 0, fd_.get(), size_) || fsync(fd_.get()) != 0 || fstat(fd_.get(), &copy) != 0) {
            return false;
        }
        if (static_cast<uint64_t>(copy.st_size) != size_) {
            errno = EIO;
            return false;
        }
        return true;
    }

    // Writes the kept bytes back over the file: the first upTo bytes (past
    // them the file was never written), then the old length.
    bool PutBack(int to, uint64_t upTo) const
    {
        return lseek(to, 0, SEEK_SET) == 0 && SendRange(fd_.get(), 0, to, std::min(upTo, size_)) &&
               ftruncate(to, static_cast<off_t>(size_)) == 0 && fsync(to) == 0;
    }

private:
    std::string path_;
    corv::UniqueFd fd_;
    uint64_t size_ = 0;
};

// The result of putting one file on the partition: whether it stands there
// now, and whether what stood at the name before may have changed.
struct Placed {
    bool ok = false;
    bool changed = false;
};

// Overwrites the partition's regular file at target (never through a link)
// with the content, over its old bytes from the start: what a failing write
// never reached is still old, and the rest is put back from the copy kept
// first. Without that copy nothing is written.
Placed WriteInPlace(const std::string &target, mode_t mode, const Content &content)
{
    const corv::UniqueFd fd(open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd.valid()) {
            errno = EINVAL;
        }
        return {};
    }
    KeptBytes kept;
    if (!kept.Take(fd.get(), st)) {
        const int error = errno;
        CORV_LOG("fail to keep the bytes of %s in this update's own directory [%s]: it is not overwritten",
                 target.c_str(), strerror(error));
        errno = error;
        return {};
    }
    // Until the truncation only the bytes up to the write's offset changed.
    uint64_t changedUpTo = 0;
    if (lseek(fd.get(), 0, SEEK_SET) == 0) {
        const bool written = content.WriteTo(fd.get());
        const off_t end = lseek(fd.get(), 0, SEEK_CUR);
        changedUpTo = end < 0 ? UINT64_MAX : static_cast<uint64_t>(end);
        if (written && end >= 0) {
            changedUpTo = UINT64_MAX;
            if (ftruncate(fd.get(), end) == 0 && fsync(fd.get()) == 0) {
                // The partition's FAT may keep no mode.
                fchmod(fd.get(), mode & 07777);
                return {true, true};
            }
        }
    }
    const int error = errno;
    if (kept.PutBack(fd.get(), changedUpTo)) {
        CORV_LOG("fail to write %s in place [%s]: its old bytes are put back", target.c_str(), strerror(error));
        errno = error;
        return {false, false};
    }
    CORV_LOG("fail to write %s in place [%s], and to put its old bytes back [%m]", target.c_str(), strerror(error));
    errno = error;
    return {false, true};
}

// Puts a file on the boot partition under the name: written beside the
// target, then renamed over it; where the partition has no room for both,
// copied in place.
Placed PlaceOnBootPartition(const std::string &name, const Content &content)
{
    const std::string target = OnPartition(name);
    if (target.empty()) {
        errno = ENAMETOOLONG;
        return {};
    }
    const mode_t mode = InstalledMode(target, content.mode);
    Room room = RoomFor(target, content.size);
    if (room == Room::Beside) {
        int error = 0;
        {
            corv::AtomicRewrite rewrite;
            struct stat made;
            if (rewrite.Open(target.c_str()) == 0 && content.WriteTo(fileno(rewrite.Stream())) &&
                fstat(fileno(rewrite.Stream()), &made) == 0) {
                if (rewrite.CommitOnAnyFileSystem(mode) == 0) {
                    return {true, true};
                }
                error = errno;
                // Renamed, but the directory could not be synced.
                struct stat now;
                if (lstat(target.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
                    errno = error;
                    return {false, true};
                }
            } else {
                error = errno;
            }
        }
        // The file beside is gone again: the room counted may have been
        // short of what the partition needed.
        if (error != ENOSPC) {
            errno = error;
            return {};
        }
        room = RoomFor(target, content.size);
        if (room == Room::Beside) {
            room = IsRegular(target) ? Room::InPlace : Room::None;
        }
    }
    if (room == Room::None) {
        CORV_LOG("no room on the boot partition for %s (%llu bytes)", name.c_str(),
                 static_cast<unsigned long long>(content.size));
        errno = ENOSPC;
        return {};
    }
    CORV_LOG("no room on the boot partition for %s beside the old one: copied in place", name.c_str());
    return WriteInPlace(target, mode, content);
}

// One file for the partition, with what the room planning needs to know.
struct Job {
    std::string name;
    Content content;
    bool last = false; // goes after every other file (the checksum list)
    uint64_t need = 0;
    uint64_t current = 0;
    bool exists = false;

    int64_t Delta() const { return static_cast<int64_t>(need) - static_cast<int64_t>(current); }
};

// Orders the files for the room the partition has, so that as many as can go
// beside their old selves: those that give room back go first (most first),
// then those that take room, largest old file first (it gives back most once
// renamed over); where none fits beside, the one that gives back most is
// copied in place. False, with the first file that has no room at all in
// *pNoRoom, when that order leaves one without room (those come last). The
// room is counted again at each file's turn.
bool OrderForRoom(std::vector<Job> &jobs, std::string *pNoRoom)
{
    const Space space = PartitionSpace();
    if (!space.known) {
        return true;
    }
    for (Job &job : jobs) {
        const std::string target = OnPartition(job.name);
        job.exists = IsRegular(target);
        job.current = Occupied(target);
        job.need = Rounded(job.content.size, space.unit);
    }
    int64_t free = static_cast<int64_t>(std::min<uint64_t>(space.free, INT64_MAX / 2));
    const auto fitsBeside = [&](const Job &job) {
        return free >= 0 && FitsBeside(static_cast<uint64_t>(free), job.need, space.unit);
    };
    const auto fitsInPlace = [&](const Job &job) {
        return job.exists && free + static_cast<int64_t>(job.current) >= static_cast<int64_t>(job.need);
    };
    std::vector<Job> ordered;
    bool fits = true;
    while (!jobs.empty()) {
        const bool lastOnly = std::all_of(jobs.begin(), jobs.end(), [](const Job &job) { return job.last; });
        size_t pick = jobs.size();
        const auto better = [&](size_t i, bool beside) {
            if (pick == jobs.size()) {
                return true;
            }
            const Job &a = jobs[i];
            const Job &b = jobs[pick];
            if (beside && (a.Delta() <= 0) != (b.Delta() <= 0)) {
                return a.Delta() <= 0;
            }
            if (beside && a.Delta() > 0) {
                return a.current > b.current;
            }
            return a.Delta() < b.Delta();
        };
        for (size_t i = 0; i < jobs.size(); ++i) {
            if ((lastOnly || !jobs[i].last) && fitsBeside(jobs[i]) && better(i, true)) {
                pick = i;
            }
        }
        if (pick == jobs.size()) {
            for (size_t i = 0; i < jobs.size(); ++i) {
                if ((lastOnly || !jobs[i].last) && fitsInPlace(jobs[i]) && better(i, false)) {
                    pick = i;
                }
            }
        }
        if (pick == jobs.size()) {
            fits = false;
            if (pNoRoom != nullptr) {
                *pNoRoom = jobs.front().name;
            }
            for (Job &job : jobs) {
                ordered.push_back(std::move(job));
            }
            break;
        }
        free -= jobs[pick].Delta();
        ordered.push_back(std::move(jobs[pick]));
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    jobs = std::move(ordered);
    return fits;
}

// An entry whose install removes the file instead (none of the boot rows).
bool RemovedByInstall(const PATCHINFO &entry)
{
    return (strcmp(entry.file, "hda1.tgz") == 0 && !gSupportEmmcBoot) || strcmp(entry.file, "updater") == 0 ||
           strcmp(entry.file, "VERSION") == 0;
}

// What this run saved of one entry array's images, and what its install
// changed: the backup directory it made as root's own (known by its device
// and inode), where the copy of what stood under each name the install
// writes lives (the backup's own file where the names agree, else the run's
// own copy) and the names the partition did not have at all, the
// partition's checksum list, and each name the install wrote or removed,
// with whether the partition had a file there before.
struct RunRecord {
    const PATCHINFO *entries = nullptr;
    std::string dir;
    dev_t device = 0;
    ino_t inode = 0;
    struct Copy {
        std::string path;
        bool inBackupDir; // else in the run's own directory
    };
    std::map<std::string, Copy> saved;
    std::set<std::string> absent;
    bool listAbsent = false;
    std::string listBytes;
    mode_t listMode = 0644;
    struct Change {
        std::string name;
        bool added; // the partition had nothing there before
    };
    std::vector<Change> changed;
    // Taken up from the flash backup a stopped run left (see
    // CORVBootBackupTakeUp): the images from before that run.
    bool ofStoppedRun = false;

    // Notes the first change of the name in this run: a later pass that
    // writes it again changes nothing about what was there before.
    void Changed(const std::string &name, bool added)
    {
        const auto same = [&](const Change &change) { return change.name == name; };
        if (std::none_of(changed.begin(), changed.end(), same)) {
            changed.push_back({name, added});
        }
    }
};

RunRecord &Record()
{
    static RunRecord record;
    return record;
}

// Makes "<work volume>/corvb@ckup" root's own directory that no other
// account may write. A work volume that is missing is made as the backup
// always made it, with its parents.
bool MakeBackupDir(const std::string &dir, struct stat *pStat)
{
    struct stat volume;
    if (lstat(gszWorkVolume, &volume) != 0 && errno == ENOENT) {
        char szCmd[kCmdSize];
        const std::string workVolume = Quoted(gszWorkVolume);
        if (!corv::FormatWhole(szCmd, sizeof szCmd, "/bin/mkdir -p %s", workVolume.c_str()) ||
            UPDTShellStatus(szCmd) != 0) {
            return false;
        }
    }
    return corv::MakeRootOnlyDirectory(dir.c_str(), 0700) && lstat(dir.c_str(), pStat) == 0 &&
           corv::IsRootOnlyDirectory(dir.c_str());
}

// Copies the partition's file into the backup directory as a new file of
// root's renamed over the name: nothing is written through what stood there.
bool SaveImage(const std::string &from, const std::string &to, std::string *pWhy)
{
    struct stat st;
    const corv::UniqueFd source = corv::OpenRegularNoFollow(from.c_str(), O_RDONLY, &st);
    corv::AtomicRewrite copy;
    if (source.valid() && copy.Open(to.c_str()) == 0 && corv::CopyAll(source.get(), fileno(copy.Stream())) &&
        copy.Commit(0, 0, st.st_mode & 0755) == 0) {
        return true;
    }
    *pWhy = "copy of " + from + " to " + to + " [" + strerror(errno) + "]";
    return false;
}

// The whole of a small regular file (never through a link), of root's only
// when asked; false when it cannot be read whole.
bool ReadSmallFile(const std::string &path, corv::FileOwner owner, std::string *pBytes, mode_t *pMode)
{
    struct stat st;
    const corv::UniqueFd fd = corv::OpenRegularNoFollow(path.c_str(), O_RDONLY, &st, owner);
    if (!fd.valid() || static_cast<uint64_t>(st.st_size) > kMaxListBytes) {
        return false;
    }
    std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        got += static_cast<size_t>(n);
        if (n == 0 || got == bytes.size()) {
            break;
        }
    }
    // Grown while it was read: not the list that was looked at.
    if (got != static_cast<size_t>(st.st_size)) {
        errno = EIO;
        return false;
    }
    bytes.resize(got);
    *pBytes = std::move(bytes);
    *pMode = st.st_mode;
    return true;
}

// Keeps the partition's checksum list in memory (or notes it absent); false
// when it cannot be read whole.
bool KeepPartitionList(RunRecord *pRecord)
{
    const std::string path = OnPartition(kChecksumFile);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        pRecord->listAbsent = true;
        return true;
    }
    return ReadSmallFile(path, corv::FileOwner::Any, &pRecord->listBytes, &pRecord->listMode);
}

// Whether the backup directory is still the one the record's run made as
// root's own.
bool BackupDirKept(const RunRecord &record)
{
    struct stat st;
    return !record.dir.empty() && lstat(record.dir.c_str(), &st) == 0 &&
           corv::IsRootOnlyDirectory(record.dir.c_str()) && st.st_dev == record.device && st.st_ino == record.inode;
}

// Writes bytes as a new file of root's renamed over path, synced.
bool SaveBytes(const std::string &path, const std::string &bytes, mode_t mode)
{
    corv::AtomicRewrite file;
    return file.Open(path.c_str()) == 0 && corv::WriteAll(fileno(file.Stream()), bytes.data(), bytes.size()) &&
           file.Commit(0, 0, mode & 0755) == 0;
}

bool ValidEntries(const PATCHINFO *pEntries, int cEntries)
{
    return cEntries >= 0 && (cEntries == 0 || pEntries != nullptr);
}

} // namespace

int CORVBootInitPatch(PATCHINFO *pEntries, int cEntries)
{
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // A new plan: nothing of it is saved or changed yet.
    if (Record().entries == pEntries) {
        Record() = RunRecord{};
    }
    for (int i = 0; i < cEntries; ++i) {
        PATCHINFO &entry = pEntries[i];
        struct stat st;
        // The image as the patch check took it; none taken counts as absent.
        const std::string source = UPDTImageSource(entry.file);
        if (!source.empty() && stat(source.c_str(), &st) == 0) {
            entry.fneedupdate = 1;
            entry.datalen = AllocatedBytes(st);
            continue;
        }
        if (!source.empty() && errno != ENOENT) {
            CORV_LOG_FUNC("failed to stat file %s", entry.file);
            return -1;
        }
        entry.fneedupdate = 0;
        if (entry.required) {
            CORV_LOG("Lake of %s for upgrade", entry.file);
            return -1;
        }
        // An optional image the patch lacks keeps the installed copy's size.
        char szInstalled[kCmdSize];
        if (!corv::FormatWhole(szInstalled, sizeof szInstalled, "%s/%s", UPDT_BOOT_MOUNT_POINT, entry.file)) {
            CORV_LOG("Failed to stat file %s", entry.file);
            return -1;
        }
        if (stat(szInstalled, &st) == 0) {
            entry.datalen = AllocatedBytes(st);
        } else if (errno == ENOENT) {
            entry.datalen = 0;
        } else {
            CORV_LOG("Failed to stat file %s", szInstalled);
            return -1;
        }
    }
    return 0;
}

int CORVBootBackupPatch(PATCHINFO *pEntries, int cEntries)
try {
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    RunRecord &record = Record();
    record = RunRecord{};
    const std::string dir = std::string(gszWorkVolume) + "/" + UPDT_BOOT_BACKUP_DIR;
    struct stat st;
    if (!MakeBackupDir(dir, &st)) {
        CORV_LOG("fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    RunRecord made;
    made.entries = pEntries;
    made.dir = dir;
    made.device = st.st_dev;
    made.inode = st.st_ino;
    // What a stopped run left beside the images counts as free room, here
    // and on the work volume.
    ClearStoppedRunLeftovers(pEntries, cEntries);
    for (int i = 0; i < cEntries; ++i) {
        corv::RemoveStaleRewrites((dir + "/" + pEntries[i].part).c_str());
    }
    // The install replaces the list: it is small, and kept here to be put
    // back with the images.
    if (!KeepPartitionList(&made)) {
        CORV_LOG("fail to backup images. %s/%s cannot be read [%m]", UPDT_BOOT_MOUNT_POINT, kChecksumFile);
        return -1;
    }
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1) {
            continue;
        }
        // The partition's own file of the image, under its name there: a
        // required one must be saved, an optional one is saved where it can
        // be.
        std::string why = "the name is too long";
        const std::string own = OnPartition(entry.part);
        const bool backedUp = !own.empty() && SaveImage(own, dir + "/" + entry.part, &why);
        if (!backedUp && entry.required) {
            CORV_LOG("fail to backup images. %s", why.c_str());
            return -1;
        }
        if (!backedUp) {
            CORV_LOG("[%s] is not backed up: %s", entry.part, why.c_str());
        }
        // What stands under the name the install writes is what the restore
        // puts back.
        const std::string installed = OnPartition(entry.file);
        struct stat now;
        if (!installed.empty() && lstat(installed.c_str(), &now) != 0 && errno == ENOENT) {
            made.absent.insert(entry.file);
            continue;
        }
        if (strcmp(entry.file, entry.part) == 0) {
            if (backedUp) {
                made.saved[entry.file] = {dir + "/" + entry.file, true};
            }
            continue;
        }
        const std::string copy = UPDTRunFile((std::string(kRunCopyPrefix) + entry.file).c_str());
        why = "the update has no directory of its own";
        if (!installed.empty() && !copy.empty() && SaveImage(installed, copy, &why)) {
            made.saved[entry.file] = {copy, false};
            continue;
        }
        // An optional image that cannot be saved stays as the install
        // leaves it; only the required ones must be saved.
        if (entry.required) {
            CORV_LOG("fail to backup images. %s", why.c_str());
            return -1;
        }
        CORV_LOG("[%s] is not backed up: %s", entry.file, why.c_str());
    }
    record = std::move(made);
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVBootInstallPatch(PATCHINFO *pEntries, int cEntries, int isSmallUpdate)
try {
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // Both records must be readable before the partition is touched.
    SYSVERINFO sys = {};
    PATCHVERINFO patch = {};
    int error = 0;
    if (UPDTGetSysVerInfo("/", &sys, &error) < 0) {
        CORV_LOG("Failed to get sys (/) info");
        return error > 0 ? error : -1;
    }
    error = 0;
    if (UPDTGetPatchVerInfo(gszPatchDir, &patch, &error) < 0) {
        CORV_LOG("Failed to get patch (%s) info", UPDTShownName(gszPatchDir).c_str());
        return error > 0 ? error : -1;
    }

    // The room is planned below from what stands on the partition.
    ClearStoppedRunLeftovers(pEntries, cEntries);

    ChecksumList list;
    if (!isSmallUpdate && !list.Create()) {
        CORV_LOG("fail to create the checksum list [%m]");
        return -1;
    }

    // Everything is gathered before the partition is touched: the lines of
    // each image and the image as the patch check took it.
    RunRecord &record = Record();
    const bool recorded = record.entries == pEntries;
    std::vector<Job> jobs;
    std::vector<corv::UniqueFd> sources;
    std::vector<const PATCHINFO *> removals;
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1 || strcmp(entry.part, kChecksumFile) == 0) {
            continue;
        }
        if (RemovedByInstall(entry)) {
            removals.push_back(&entry);
            continue;
        }
        if (!isSmallUpdate) {
            // The image's own lines only: a line that merely holds its name
            // ("zImage.sig") would be checked on the partition and fail.
            if (!list.AppendImageLines(entry.file)) {
                CORV_LOG("Fail to get checksum. [%s]", entry.file);
                return -1;
            }
            CORV_LOG("checksum generated by [%s]", entry.file);
        }
        const std::string source = UPDTImageSource(entry.file);
        struct stat st;
        corv::UniqueFd fd;
        if (!source.empty()) {
            fd = corv::OpenRegularNoFollow(source.c_str(), O_RDONLY, &st);
        }
        if (!fd.valid()) {
            CORV_LOG("file [%s] cannot be read [%m]", entry.file);
            CORV_LOG("fail to install patch.");
            return -1;
        }
        jobs.push_back({entry.file, Content{fd.get(), nullptr, static_cast<uint64_t>(st.st_size), st.st_mode}});
        sources.push_back(std::move(fd));
    }
    const std::string &text = list.Text();
    if (!isSmallUpdate) {
        jobs.push_back({kChecksumFile, Content{-1, &text, text.size(), 0644}, true});
    }

    for (const PATCHINFO *entry : removals) {
        const std::string target = OnPartition(entry->file);
        struct stat st;
        const bool existed = !target.empty() && lstat(target.c_str(), &st) == 0;
        CORV_LOG("file [%s/%s] is being removed", UPDT_BOOT_MOUNT_POINT, entry->file);
        if (target.empty() || (unlink(target.c_str()) != 0 && errno != ENOENT)) {
            CORV_LOG("fail to install patch.");
            return -1;
        }
        if (existed && recorded) {
            record.Changed(entry->file, false);
        }
        CORV_LOG("file [%s/%s] process done.", UPDT_BOOT_MOUNT_POINT, entry->file);
    }

    // A partition too small for the files in any order the plan tries is
    // refused before anything on it changes.
    std::string noRoom;
    if (!OrderForRoom(jobs, &noRoom)) {
        CORV_LOG("no room on the boot partition for %s", noRoom.c_str());
        CORV_LOG("fail to install patch.");
        return -1;
    }
    for (const Job &job : jobs) {
        const bool isList = job.name == kChecksumFile;
        const std::string target = OnPartition(job.name);
        struct stat st;
        const bool existed = !target.empty() && lstat(target.c_str(), &st) == 0;
        if (!isList) {
            CORV_LOG("file [%s] is being copied to [%s]", job.name.c_str(), UPDT_BOOT_MOUNT_POINT);
        }
        const Placed placed = PlaceOnBootPartition(job.name, job.content);
        if (placed.changed && recorded) {
            record.Changed(job.name, !existed);
        }
        if (!placed.ok) {
            if (isList) {
                CORV_LOG("fail to install %s as %s/%s [%m]", list.Path().c_str(), UPDT_BOOT_MOUNT_POINT,
                         kChecksumFile);
            } else {
                CORV_LOG("fail to install patch.");
            }
            return -1;
        }
        if (isList) {
            CORV_LOG("checksum file updated by [%s]", list.Path().c_str());
        } else {
            CORV_LOG("file [%s/%s] process done.", UPDT_BOOT_MOUNT_POINT, job.name.c_str());
        }
    }

    const int ret = CORVSyncCmd(1);
    if (ret < 0) {
        CORV_LOG("CORVSyncCmd() fail, ret = %d", ret);
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVBootRestorePatch(PATCHINFO *pEntries, int cEntries)
try {
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // Only what this run saved is put back: a run that saved nothing (a
    // group update) leaves the partition as it is, whatever a directory of
    // that name holds.
    RunRecord &record = Record();
    if (record.entries != pEntries) {
        CORV_LOG("no boot images were backed up by this update: nothing is restored");
        return -1;
    }
    // The directory must still be the one this run made as root's own.
    const bool dirKept = BackupDirKept(record);
    if (!dirKept && !record.ofStoppedRun) {
        CORV_LOG("%s is no longer the backup this update made", record.dir.c_str());
    }
    const auto changed = [&](const char *szName) {
        return std::any_of(record.changed.begin(), record.changed.end(),
                           [&](const RunRecord::Change &change) { return change.name == szName; });
    };
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1) {
            CORV_LOG("Skip restoring [%s]", entry.file);
        } else if (changed(entry.file)) {
            CORV_LOG("Restoring [%s]", entry.file);
        } else {
            CORV_LOG("[%s] was not changed by this update: it stays as it is", entry.file);
        }
    }

    int result = 0;
    std::vector<std::string> undone;
    const auto failed = [&](const std::string &name) {
        CORV_LOG("Restore [%s] fail, remove it from corvboot", name.c_str());
        result = -1;
    };
    // What the install added goes first: it gives back the room that the
    // old files need to go beside the new ones.
    ClearStoppedRunLeftovers(pEntries, cEntries);
    std::vector<Job> jobs;
    std::vector<corv::UniqueFd> sources;
    for (const RunRecord::Change &change : record.changed) {
        const std::string target = OnPartition(change.name);
        if (change.added) {
            const int ret = target.empty() ? -1 : unlink(target.c_str());
            const bool gone = ret != 0 && !target.empty() && errno == ENOENT;
            CORV_LOG("Removing file [%s], result[%d]", target.c_str(), ret);
            // A stopped run's record names what its install may have added.
            if (ret == 0 || (gone && record.ofStoppedRun)) {
                undone.push_back(change.name);
            } else {
                failed(change.name);
            }
            continue;
        }
        if (change.name == kChecksumFile) {
            jobs.push_back({change.name, Content{-1, &record.listBytes, record.listBytes.size(), record.listMode}});
            continue;
        }
        const auto copy = record.saved.find(change.name);
        if (copy == record.saved.end()) {
            CORV_LOG("[%s] was not backed up by this update", change.name.c_str());
            failed(change.name);
            continue;
        }
        struct stat st;
        corv::UniqueFd fd;
        if (dirKept || !copy->second.inBackupDir) {
            fd = corv::OpenRegularNoFollow(copy->second.path.c_str(), O_RDONLY, &st, corv::FileOwner::Root);
        }
        if (!fd.valid()) {
            CORV_LOG("Copying file [%s] as [%s], result[%d]", copy->second.path.c_str(), target.c_str(), -1);
            failed(change.name);
            continue;
        }
        jobs.push_back({change.name, Content{fd.get(), nullptr, static_cast<uint64_t>(st.st_size), st.st_mode}});
        sources.push_back(std::move(fd));
    }
    // A file without room in that order still gets its turn: the room may
    // have been counted short.
    OrderForRoom(jobs, nullptr);
    for (const Job &job : jobs) {
        int ret = -1;
        // A file that cannot be put back (out of memory) fails alone: the
        // others are still put back.
        try {
            ret = PlaceOnBootPartition(job.name, job.content).ok ? 0 : -1;
        } CORV_FAIL_ON_EXCEPTION_VOID
        const auto copy = record.saved.find(job.name);
        const std::string from = job.content.bytes != nullptr || copy == record.saved.end() ? "the list kept in memory"
                                                                                              : copy->second.path;
        CORV_LOG("Copying file [%s] as [%s], result[%d]", from.c_str(), OnPartition(job.name).c_str(), ret);
        if (ret == 0) {
            undone.push_back(job.name);
        } else {
            failed(job.name);
        }
    }
    // What is undone is not undone again by a later restore.
    std::erase_if(record.changed, [&](const RunRecord::Change &change) {
        return std::find(undone.begin(), undone.end(), change.name) != undone.end();
    });
    return result;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVBootVerifyInstalled(const PATCHINFO *pEntries, int cEntries)
try {
    if (!ValidEntries(pEntries, cEntries)) {
        CORV_LOG("bad parameters");
        return -1;
    }
    // The patch's lines of every image the install put on the partition.
    std::vector<std::string> lines;
    std::vector<std::string> paths;
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1 || strcmp(entry.part, kChecksumFile) == 0 || RemovedByInstall(entry)) {
            continue;
        }
        const int found = updt::ForEachChecksumLine(kChecksumFile, entry.file, false, [&](std::string_view line) {
            std::string text(line);
            std::string path;
            if (!corv::cksum::DataLinePath(UPDT_BOOT_MOUNT_POINT, text.c_str(), &path)) {
                return false;
            }
            // The tool takes each file once.
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
                paths.push_back(std::move(path));
            }
            lines.push_back(std::move(text));
            return true;
        });
        if (found <= 0) {
            CORV_LOG("no line of %s describes [%s]", kChecksumFile, entry.file);
            return -1;
        }
    }
    corv::cksum::ToolRun run;
    if (!paths.empty() && !run.Sum(paths)) {
        CORV_LOG("fail to check the installed images");
        return -1;
    }
    for (const std::string &line : lines) {
        const int code = corv::cksum::CheckDataLineWith(UPDT_BOOT_MOUNT_POINT, line.c_str(), run);
        if (code != 0) {
            CORV_LOG("the installed image does not match its line [%s] (%d)", line.c_str(), code);
            return -1;
        }
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

namespace {

// The names a record on disk may hold, each in the directory given; what a
// stopped write of one left beside it goes first.
std::vector<std::string> KeptRecordNames(const std::string &dir)
{
    std::vector<std::string> names;
    for (const PATCHINFO &image : gBootPatchInfoTemplate) {
        names.push_back(dir + "/" + image.file);
    }
    names.push_back(dir + "/" + kChecksumFile);
    names.push_back(dir + "/" + kKeptAbsent);
    for (const std::string &name : names) {
        corv::RemoveStaleRewrites(name.c_str());
    }
    corv::RemoveStaleRewrites((dir + "/" + kKeptComplete).c_str());
    return names;
}

// Removes the mark that the record in dir is whole, synced: false when it
// stays.
bool UnmarkKeptRecord(const std::string &dir)
{
    const std::string mark = dir + "/" + kKeptComplete;
    if (unlink(mark.c_str()) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        CORV_LOG("fail to remove %s [%m]", UPDTShownName(mark).c_str());
        return false;
    }
    const corv::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() && fsync(fd.get()) == 0;
}

} // namespace

int CORVBootBackupRecordIn(const char *szDir)
try {
    const RunRecord &record = Record();
    if (szDir == nullptr || record.entries == nullptr) {
        CORV_LOG("bad parameters");
        return -1;
    }
    const std::string dir = szDir;
    if (!corv::MakeRootOnlyDirectory(dir.c_str(), 0700) || !corv::IsRootOnlyDirectory(dir.c_str())) {
        CORV_LOG("fail to backup images. %s is not root's own directory", UPDTShownName(dir).c_str());
        return -1;
    }
    // An earlier record's copies never stand for this one's.
    if (!UnmarkKeptRecord(dir)) {
        return -1;
    }
    for (const std::string &name : KeptRecordNames(dir)) {
        if (unlink(name.c_str()) != 0 && errno != ENOENT) {
            CORV_LOG("fail to backup images. %s cannot be removed [%m]", UPDTShownName(name).c_str());
            return -1;
        }
    }
    const bool dirKept = BackupDirKept(record);
    for (const auto &[name, copy] : record.saved) {
        std::string why = copy.path + " is no longer the backup this update made";
        if ((copy.inBackupDir && !dirKept) || !SaveImage(copy.path, dir + "/" + name, &why)) {
            CORV_LOG("fail to backup images. %s", why.c_str());
            return -1;
        }
    }
    std::string absent;
    for (const std::string &name : record.absent) {
        absent += name + "\n";
    }
    if (record.listAbsent) {
        absent += std::string(kChecksumFile) + "\n";
    } else if (!SaveBytes(dir + "/" + kChecksumFile, record.listBytes, record.listMode)) {
        CORV_LOG("fail to backup images. %s/%s cannot be written [%m]", UPDTShownName(dir).c_str(), kChecksumFile);
        return -1;
    }
    if (!SaveBytes(dir + "/" + kKeptAbsent, absent, 0600) || !SaveBytes(dir + "/" + kKeptComplete, "", 0600)) {
        CORV_LOG("fail to backup images. %s cannot be written [%m]", UPDTShownName(dir).c_str());
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVBootBackupTakeUp(PATCHINFO *pEntries, int cEntries, const char *szDir)
try {
    if (!ValidEntries(pEntries, cEntries) || szDir == nullptr) {
        CORV_LOG("bad parameters");
        errno = EINVAL;
        return -1;
    }
    RunRecord &record = Record();
    record = RunRecord{};
    const std::string dir = szDir;
    struct stat st;
    if (lstat((dir + "/" + kKeptComplete).c_str(), &st) != 0 && errno == ENOENT) {
        errno = ENOENT;
        return -1;
    }
    // Only root's own record, marked whole.
    std::string absentBytes;
    mode_t mode = 0;
    if (!corv::IsRootOnlyDirectory(dir.c_str()) || !corv::IsRootTrustedFile((dir + "/" + kKeptComplete).c_str()) ||
        !ReadSmallFile(dir + "/" + kKeptAbsent, corv::FileOwner::Root, &absentBytes, &mode)) {
        CORV_LOG("%s is not a whole backup of root's: not taken up", UPDTShownName(dir).c_str());
        errno = EPERM;
        return -1;
    }
    std::set<std::string> absent;
    std::istringstream lines(absentBytes);
    for (std::string name; std::getline(lines, name);) {
        absent.insert(name);
    }
    RunRecord made;
    made.entries = pEntries;
    made.ofStoppedRun = true;
    for (int i = 0; i < cEntries; ++i) {
        const PATCHINFO &entry = pEntries[i];
        if (entry.fneedupdate != 1) {
            continue;
        }
        // Whatever that run's install got to, the restore puts all of it back.
        if (absent.count(entry.file) != 0) {
            made.absent.insert(entry.file);
            made.Changed(entry.file, true);
            continue;
        }
        const std::string copy = dir + "/" + entry.file;
        if (corv::IsRootTrustedFile(copy.c_str())) {
            made.saved[entry.file] = {copy, false};
            made.Changed(entry.file, false);
        }
    }
    if (absent.count(kChecksumFile) != 0) {
        made.listAbsent = true;
        made.Changed(kChecksumFile, true);
    } else if (ReadSmallFile(dir + "/" + kChecksumFile, corv::FileOwner::Root, &made.listBytes, &made.listMode)) {
        made.Changed(kChecksumFile, false);
    } else {
        CORV_LOG("%s has no %s: not taken up", UPDTShownName(dir).c_str(), kChecksumFile);
        errno = EPERM;
        return -1;
    }
    // What a stopped run left beside the images counts as free room.
    ClearStoppedRunLeftovers(pEntries, cEntries);
    CORV_LOG("the boot images from before an unfinished update are kept in %s", UPDTShownName(dir).c_str());
    record = std::move(made);
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int CORVBootBackupRecordRemove(const char *szDir)
try {
    if (szDir == nullptr) {
        return -1;
    }
    const std::string dir = szDir;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        return 0;
    }
    if (!corv::IsRootOnlyDirectory(dir.c_str())) {
        CORV_LOG("%s is not root's own directory: left as it is", UPDTShownName(dir).c_str());
        return -1;
    }
    if (!UnmarkKeptRecord(dir)) {
        return -1;
    }
    for (const std::string &name : KeptRecordNames(dir)) {
        unlink(name.c_str());
    }
    if (rmdir(dir.c_str()) != 0) {
        CORV_LOG("fail to remove %s [%m]", UPDTShownName(dir).c_str());
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)
