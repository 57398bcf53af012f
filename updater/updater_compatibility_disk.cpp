// The check's look at the disks: room on the data volumes for the patch's
// packages, and the drives against the disk compatibility database the
// patch brings (installed here when it is newer than the system's).
#include "updater_compatibility.h"

#include "container_ptr.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "glob_result.h"
#include "hwlib.h"
#include "updater_payload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

constexpr const char *kDatabaseArchive = "DiskCompatibilityDB.tar";
constexpr const char *kVersionPattern = "disk-compatibility/*.version";
constexpr const char *kInstalledDir = "/var/lib/disk-compatibility/";
constexpr const char *kVersionSuffix = ".version";
constexpr const char *kDatabaseSuffix = ".db";

// The one decimal number a version file holds; false after logging.
bool ReadDatabaseVersion(const std::string &path, long *pVersion)
{
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "r"), fclose);
    if (!file) {
        CORV_LOG("%s not exist", path.c_str());
        return false;
    }
    if (fscanf(file.get(), "%ld", pVersion) != 1) {
        CORV_LOG("Fail to fscanf from %s", path.c_str());
        return false;
    }
    return true;
}

// The database goes in before its version number, and only with both files
// at hand: a failed move then leaves the old version number over the old
// database, and the next patch tries again.
void InstallDatabase(const std::string &newDb, const std::string &newVersion, const std::string &installedDb,
                     const std::string &installedVersion)
{
    if (!WLIBCFileIsRegular(newDb.c_str())) {
        CORV_LOG("%s not exist", newDb.c_str());
        return;
    }
    if (UPDTMove(newDb.c_str(), installedDb.c_str()) != 0) {
        CORV_LOG("Fail to update %s with %s", installedDb.c_str(), newDb.c_str());
        return;
    }
    if (UPDTMove(newVersion.c_str(), installedVersion.c_str()) != 0) {
        CORV_LOG("Fail to update %s with %s", installedVersion.c_str(), newVersion.c_str());
    }
}

// Each database of the patch whose version is newer than the installed one
// (or that is not installed) replaces it.
void InstallNewerDatabases(const std::string &dir)
{
    const std::string pattern = dir + "/" + kVersionPattern;
    corv::GlobResult found(pattern.c_str());
    if (found.status() != 0 && found.status() != GLOB_NOMATCH) {
        CORV_LOG("fail to glob %s", pattern.c_str());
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

        bool install = access(installedVersion.c_str(), F_OK) != 0;
        if (!install) {
            long installed = 0;
            long offered = 0;
            if (!ReadDatabaseVersion(installedVersion, &installed) || !ReadDatabaseVersion(newVersion, &offered)) {
                continue;
            }
            install = installed < offered;
        }
        if (install) {
            InstallDatabase(newDb, newVersion, installedDb, installedVersion);
        }
    }
}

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

bool UPDTCompatDiskStep(const std::string &dir, int patchBuild)
{
    const std::string archive = dir + "/" + kDatabaseArchive;
    if (access(archive.c_str(), F_OK) != 0) {
        CORV_LOG("%s does not exist", archive.c_str());
        return false;
    }
    const int status = WLIBCExec("/bin/tar", "-xf", archive.c_str(), "-C", dir.c_str());
    if (status != 0) {
        CORV_LOG("untar fail: %d", status);
        return false;
    }
    InstallNewerDatabases(dir);
    return AnyDriveUnsupported(patchBuild);
}
