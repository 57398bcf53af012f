// The check's look at the disks: room on the data volumes for the patch's
// packages, and the drives against the disk compatibility database the
// patch brings (installed here when it is newer than the system's).
#include "updater_compatibility.h"

#include "atomic_rewrite.h"
#include "container_ptr.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "glob_result.h"
#include "hwlib.h"
#include "shared_dir.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char *kDatabaseArchive = "DiskCompatibilityDB.tar";
constexpr const char *kDatabaseDir = "disk-compatibility";
constexpr const char *kVersionGlob = "*.version";
constexpr const char *kInstalledDir = "/var/lib/disk-compatibility/";
constexpr const char *kVersionSuffix = ".version";
constexpr const char *kDatabaseSuffix = ".db";
constexpr mode_t kNewFileMode = 0644;

// The one decimal number of a version file opened as a regular file; false
// after logging.
bool ReadDatabaseVersion(const std::string &path, int fd, long *pVersion)
{
    corv::UniqueFd own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    std::unique_ptr<FILE, int (*)(FILE *)> file(own.valid() ? fdopen(own.get(), "r") : nullptr, fclose);
    if (!file) {
        CORV_LOG("%s not exist", path.c_str());
        return false;
    }
    own.release();
    if (fscanf(file.get(), "%ld", pVersion) != 1) {
        CORV_LOG("Fail to fscanf from %s", path.c_str());
        return false;
    }
    return true;
}

// A database file opened only as the regular file it is (never a link, a
// FIFO or a device node); an invalid descriptor after logging it as shown.
corv::UniqueFd OpenDatabaseFile(const std::string &path, const std::string &shown)
{
    corv::UniqueFd fd = corv::OpenRegularNoFollow(path.c_str());
    if (!fd.valid()) {
        CORV_LOG("%s not exist", shown.c_str());
    }
    return fd;
}

// One installed file being replaced: the new content goes to a file of its
// own beside it, which is synced before anything is renamed.
class Replacement {
public:
    explicit Replacement(std::string target) : target_(std::move(target)) {}

    // Copies the whole of fd beside the target; false with errno set.
    bool Prepare(int fd)
    {
        if (lseek(fd, 0, SEEK_SET) != 0 || rewrite_.Open(target_.c_str()) != 0) {
            return false;
        }
        char buf[16384];
        for (;;) {
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (fwrite(buf, 1, static_cast<size_t>(got), rewrite_.Stream()) != static_cast<size_t>(got)) {
                return false;
            }
        }
        return fflush(rewrite_.Stream()) == 0 && fsync(fileno(rewrite_.Stream())) == 0;
    }

    // Renames the prepared copy over the target, with the target's owner and
    // mode when it is a regular file, else root's and 0644; the directory
    // is synced. False with errno set.
    bool Commit()
    {
        struct stat old{};
        const bool keep = lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
        return rewrite_.Commit(keep ? old.st_uid : geteuid(), keep ? old.st_gid : getegid(),
                               keep ? old.st_mode : kNewFileMode) == 0;
    }

private:
    std::string target_;
    corv::AtomicRewrite rewrite_;
};

// The database goes in before its version number, and only with both files
// copied in full beside the installed ones: the patch lies on another file
// system, and a copy that runs out of room (or a power cut) must leave the
// installed pair whole, never a torn database under any version number.
// newDb is opened; the new files are logged under the names they are shown
// by.
void InstallDatabase(const std::string &newDbPath, const std::string &newDb, int newVersionFd,
                     const std::string &newVersion, const std::string &installedDb,
                     const std::string &installedVersion)
{
    const corv::UniqueFd newDbFd = OpenDatabaseFile(newDbPath, newDb);
    if (!newDbFd.valid()) {
        return;
    }
    Replacement db(installedDb);
    Replacement version(installedVersion);
    if (!db.Prepare(newDbFd.get())) {
        CORV_LOG("copy of %s beside %s failed, err=%m", newDb.c_str(), installedDb.c_str());
        CORV_LOG("Fail to update %s with %s", installedDb.c_str(), newDb.c_str());
        return;
    }
    if (!version.Prepare(newVersionFd)) {
        CORV_LOG("copy of %s beside %s failed, err=%m", newVersion.c_str(), installedVersion.c_str());
        CORV_LOG("Fail to update %s with %s", installedVersion.c_str(), newVersion.c_str());
        return;
    }
    if (!db.Commit()) {
        CORV_LOG("Fail to update %s with %s", installedDb.c_str(), newDb.c_str());
        return;
    }
    if (!version.Commit()) {
        CORV_LOG("Fail to update %s with %s", installedVersion.c_str(), newVersion.c_str());
    }
}

// Each database unpacked in dir whose version is newer than the installed
// one (or that is not installed) replaces it. Only regular files are
// installed, from a directory that is no link. The log names the files
// under shownDir, the name dir is shown by.
void InstallNewerDatabases(const std::string &dir, const std::string &shownDir)
{
    const auto shown = [&](const std::string &path) { return shownDir + path.substr(dir.size()); };
    const std::string databases = dir + "/" + kDatabaseDir;
    struct stat st{};
    if (lstat(databases.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        CORV_LOG("%s is not a directory, no database is installed", shown(databases).c_str());
        return;
    }
    const std::string pattern = databases + "/" + kVersionGlob;
    corv::GlobResult found(pattern.c_str());
    if (found.status() != 0 && found.status() != GLOB_NOMATCH) {
        CORV_LOG("fail to glob %s", shown(pattern).c_str());
        return;
    }
    for (size_t i = 0; i < found.count(); ++i) {
        const std::string newVersion = found[i];
        const size_t slash = newVersion.rfind('/');
        const std::string base = newVersion.substr(slash + 1);
        const size_t suffix = base.find(kVersionSuffix);
        if (suffix == std::string::npos) {
            CORV_LOG("Failed to strstr");
            return;
        }
        const std::string name = base.substr(0, suffix);
        const std::string newDb = newVersion.substr(0, slash) + "/" + name + kDatabaseSuffix;
        const std::string installedVersion = kInstalledDir + name + kVersionSuffix;
        const std::string installedDb = kInstalledDir + name + kDatabaseSuffix;

        const corv::UniqueFd newVersionFd = OpenDatabaseFile(newVersion, shown(newVersion));
        if (!newVersionFd.valid()) {
            continue;
        }
        struct stat installed{};
        bool install = lstat(installedVersion.c_str(), &installed) != 0 && errno == ENOENT;
        if (!install) {
            const corv::UniqueFd installedFd = OpenDatabaseFile(installedVersion, installedVersion);
            long installedNumber = 0;
            long offered = 0;
            if (!installedFd.valid() || !ReadDatabaseVersion(installedVersion, installedFd.get(), &installedNumber) ||
                !ReadDatabaseVersion(shown(newVersion), newVersionFd.get(), &offered)) {
                continue;
            }
            install = installedNumber < offered;
        }
        if (install) {
            InstallDatabase(newDb, shown(newDb), newVersionFd.get(), shown(newVersion), installedDb,
                            installedVersion);
        }
    }
}

// A fresh directory of this process's own beside the patch's files, removed
// with all it holds when the step ends.
class PrivateDir {
public:
    explicit PrivateDir(const std::string &parent)
    {
        std::string pattern = parent + "/" + kDatabaseArchive + ".XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~PrivateDir()
    {
        if (!path_.empty() && WLIBCExec("/bin/rm", "-rf", path_.c_str(), nullptr, nullptr) != 0) {
            CORV_LOG("remove %s fail", path_.c_str());
        }
    }
    PrivateDir(const PrivateDir &) = delete;
    PrivateDir &operator=(const PrivateDir &) = delete;

    bool Made() const { return !path_.empty(); }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// True when one of the maker's drives is not supported by the build.
bool AnyDriveUnsupported(int build)
{
    DISK_LIST *raw = nullptr;
    if (CORVDriveBundleDriveEnum(&raw) < 0) {
        CORV_LOG("Fail to enum Corvanta drive");
    }
    corv::DiskListPtr drives(raw);
    for (const DISK_LIST *node = drives.get(); node != nullptr; node = node->next) {
        if (CORVDiskCompatibilityGet(node->info->szPath, build, 0, 1) != DISK_COMPAT_SUPPORT) {
            return true;
        }
    }
    return false;
}

// available > 2 x size, also for sizes of a patch's VERSION whose double
// would not fit 64 bits.
bool MoreThanTwice(int64_t available, int64_t size)
{
    if (size < 0) {
        return true;
    }
    return available > 0 && size <= (available - 1) / 2;
}

} // namespace

int CheckPackageSizeFullVolume(int64_t packageExtractKB)
{
    int result = -1;
    int paths = 0;
    int external = 0;
    corv::SzListPtr list(WLIBCSzListAlloc(512));
    if (list) {
        const FSPathFilter filter{"/volume", FS_PATH_RW};
        if (corv::Lend(list, [&](SzList **pList) { return CORVFSPathEnum(&filter, pList); }) < 0) {
            CORV_LOG("Failed to enumerate file system path, errno=%d \n", errno);
        } else {
            paths = list->count;
            for (int i = 0; i < list->count; ++i) {
                const char *szPath = WLIBCSzListGet(list.get(), i);
                VolumePath volume{};
                if (CORVVolumePathParse(szPath, &volume) != 1 || volume.kind != VOLUME_KIND_INTERNAL) {
                    ++external;
                    continue;
                }
                const int64_t availKB = static_cast<int64_t>(CORVFSGetFSAvailSize(szPath) / 1024);
                if (MoreThanTwice(availKB, packageExtractKB)) {
                    result = 0;
                    break;
                }
            }
        }
    }
    if (paths != external) {
        CORV_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", __func__, paths, external);
    }
    CORV_LOG("%s, err=%d", __func__, result);
    return result;
}

bool UPDTCompatDiskStep(const UPDTCompatDir &dir, int patchBuild)
{
    const std::string shownArchive = dir.shown + "/" + kDatabaseArchive;
    // tar would wait for ever on a FIFO, and a link outside leads anywhere.
    // Its databases are installed for the system: an archive another
    // account could rewrite is taken as none.
    const corv::UniqueFd checked = UPDTCompatPatchFile(dir, kDatabaseArchive);
    if (!checked.valid()) {
        if (errno == ENOENT) {
            CORV_LOG("%s does not exist", shownArchive.c_str());
        }
        return false;
    }
    // tar reads the very file judged.
    const std::string archive = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(checked.get());
    {
        // Unpacked apart from the patch's own files (a member may bear any
        // of their names), as root's files with modes of this process's
        // own, and gone again whatever happens: a partial unpack must not
        // leave the work volume full.
        const PrivateDir unpacked(dir.path);
        if (!unpacked.Made()) {
            CORV_LOG("Failed to make a directory to unpack %s, err=%m", shownArchive.c_str());
            return false;
        }
        const int status = WLIBCExecl("/bin/tar", PROC_FORK_DEFAULT, "-xf", archive.c_str(), "-C",
                                      unpacked.Path().c_str(), "--no-same-owner", "--no-same-permissions",
                                      static_cast<const char *>(nullptr));
        if (status != 0) {
            CORV_LOG("untar fail: %d", status);
            return false;
        }
        InstallNewerDatabases(unpacked.Path(), dir.shown + unpacked.Path().substr(dir.path.size()));
    }
    return AnyDriveUnsupported(patchBuild);
}
