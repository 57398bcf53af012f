// The root archive staged from the descriptor the patch check opened,
// decompressed or linked (copied across file systems) as it is, with its
// checksum line, into the staging's own directory. An archive staged as it
// is leaves the patch only once it stands at its name, and a roll-back puts
// it back; a stopped run's archive recorded whole is taken up as it stands.
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace staging {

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
    if (!SyncStaged({kChecksumFile}) || !RecordNew(kChecksumFile)) {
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
        std::string toolLine;
        if (!Decompress(archive, staged.c_str(), shown.c_str(), {patch.extractSize, expected}, &toolLine)) {
            return false;
        }
        if (WriteStagedChecksum(staged.c_str(), {}, shown.c_str(), &toolLine) != 0) {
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
    // What the record names is on disk first.
    if (!SyncStaged({szName, kChecksumFile}) || !RecordNew(szName) || !RecordNew(kChecksumFile)) {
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

} // namespace staging
