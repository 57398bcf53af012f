/*
 * Runs a program with up to four arguments and default fork flags; a null argument ends the list
 * early.
 */
#include "corelib/proc.h"

int WLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4)
{
    return WLIBCExecl(szPath, PROC_FORK_DEFAULT, szArg1, szArg2, szArg3, szArg4, static_cast<const char *>(nullptr));
}
