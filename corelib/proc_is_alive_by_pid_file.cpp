/*
 * Returns 1 when WLIBCProcSignalByPidFile with signal 0 succeeds for the pid file, otherwise 0.
 */
#include "corelib/proc.h"

int WLIBCProcIsAliveByPidFile(const char *szPidFile)
{
    return WLIBCProcSignalByPidFile(szPidFile, 0) == 0 ? 1 : 0;
}
