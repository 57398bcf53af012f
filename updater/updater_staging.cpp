// The update's post-action on the work volume: the root archive and the
// payloads staged for the next boot (updater_staging_*.cpp hold the parts),
// and the move wrapper of the pre-upgrade check.
#include "corelib.h"
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "updater.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>


using namespace staging;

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

int UPDTMove(const char *szFrom, const char *szTo)
{
    if (WLIBCExecl("/bin/mv", PROC_FORK_DEFAULT, "-f", szFrom, szTo, nullptr) != 0) {
        CORV_LOG("mv %s %s failed\n", szFrom, szTo);
        return -1;
    }
    return 0;
}
