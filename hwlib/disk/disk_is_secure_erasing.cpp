// The eraser registry "/tmp/diskerasingpid": any local user can create a
// file there, so only a regular file of root's that neither group nor others
// may write counts; a FIFO, a link, another account's file or one that
// anyone may rewrite reads as no erase running.
#include "corelib/keyvalue.h"
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "shared_dir.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char *kRegistry = "/tmp/diskerasingpid";

} // namespace

int CORVDiskIsSecureErasing(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    corv::UniqueFd registry = corv::OpenRegularNoFollow(kRegistry, O_RDONLY, nullptr, corv::FileOwner::Root);
    if (!registry.valid()) {
        return 0;
    }
    // The key=value reader opens by name: it reads the very file checked
    // above through its descriptor's entry, whatever now lies at the path.
    char checked[64];
    snprintf(checked, sizeof checked, "/proc/self/fd/%d", registry.get());
    char pid[1024];
    if (WLIBCFileGetKeyValue(checked, szPath, pid, sizeof pid, 0) <= 0) {
        return 0;
    }
    // kill(0 or -1, 0) always succeeds: only a real process id can be erasing.
    const long eraser = strtol(pid, nullptr, 10);
    return eraser > 0 && eraser <= INT_MAX && WLIBCProcIsAlive(static_cast<pid_t>(eraser)) ? 1 : 0;
}
