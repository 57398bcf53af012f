/*
 * Sends sig to the process named in a pid file. A pid of zero or less is reported as ERR_OPEN and
 * a failed kill as ERR_SYSTEM_CALL; a sig of 0 only tests that the process exists.
 */
#include "corelib/proc.h"
#include "corv_conventions.h"

#include <csignal>

int WLIBCProcSignalByPidFile(const char *szPidFile, int sig)
{
    if (!CORV_ARG_NOT_NULL(szPidFile) || !CORV_ARG_CHECK(0 <= sig, sig)) {
        return -1;
    }
    const int pid = WLIBCProcPidFileRead(szPidFile);
    if (pid <= 0) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    if (kill(pid, sig) != 0) {
        CORV_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    return 0;
}
