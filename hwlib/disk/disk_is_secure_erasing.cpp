#include "corelib/keyvalue.h"
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "hwlib/disk.h"

#include <climits>
#include <cstdlib>

int CORVDiskIsSecureErasing(const char *szPath)
{
    if (szPath == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    char pid[1024];
    if (WLIBCFileGetKeyValue("/tmp/diskerasingpid", szPath, pid, sizeof pid, 0) <= 0) {
        return 0;
    }
    // kill(0 or -1, 0) always succeeds: only a real process id can be erasing.
    const long eraser = strtol(pid, nullptr, 10);
    return eraser > 0 && eraser <= INT_MAX && WLIBCProcIsAlive(static_cast<pid_t>(eraser)) ? 1 : 0;
}
