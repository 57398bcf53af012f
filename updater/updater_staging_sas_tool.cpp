// The small update's copy of the SAS tool: put together whole in the
// staging's own directory and swapped in at its name in one step, so the
// name holds the old tool or the new one; a tool that cannot be placed
// leaves no older tool for the next boot to take for this update's.
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "updater.h"
#include "updater_payload.h"
#include "updater_staging_internal.h"

#include <string>

namespace staging {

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

} // namespace staging

using namespace staging;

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
