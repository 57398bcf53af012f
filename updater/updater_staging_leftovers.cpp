// What a run that did not end left on the work volume, cleared by the next
// run under the update lock before anything counts the room: only inside
// the staging's own marked directory, and only what no retry needs (the
// payloads its record names and the earlier ones it set aside stay); the
// directory a run's end renamed away; never another account's planting, which
// is moved aside, nor a mount.
#include "corv_conventions.h"
#include "atomic_rewrite.h"
#include "exception_barrier.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_flash.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"
#include "sorted_dir.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace staging {

// Where earlier versions of the updater put a staged tree together.
constexpr const char *kEarlierWorkDirs[] = {"CorvUpgradePackages.new", "sas_fw_upgrade_tool.new"};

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

} // namespace staging

using namespace staging;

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
