/*
 * Runs szPath with argv and, when wait is set, returns the child's exit status. A waiting call
 * first tries SpawnAsForked and falls back to its own fork and exec if that fails. A call that
 * does not wait always forks with PROC_FORK_DETACH and returns 0 once the fork succeeds.
 */
#include "child_wait.h"
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "null_stdio.h"
#include "program_start.h"

#include <unistd.h>

int WLIBCProcSpawn(const char *szPath, char *const argv[], int wait)
{
    if (!CORV_ARG_NOT_NULL(szPath) || !CORV_ARG_NOT_NULL(argv)) {
        return -1;
    }
    corv::ChildWaitAllowed waitable;

    // Only a forked child can detach.
    pid_t pid = wait ? corv::SpawnAsForked(szPath, argv, PROC_FORK_NULL_STDIO) : -1;
    if (pid < 0) {
        pid = WLIBCProcFork(wait ? 0 : PROC_FORK_DETACH);
        if (pid == 0) {
            corv::NullStdio(true, true, true);
            execv(szPath, argv);
            // A failed exec shows to a waiting caller as exit status 255.
            _exit(255);
        }
        if (pid < 0) {
            return -1;
        }
        if (!wait) {
            return 0;
        }
    }
    int status = 0;
    // A failed wait is reported as ERR_CHILD_SIGNALLED too.
    if (corv::WaitChild(pid, &status) < 0 || WIFSIGNALED(status)) {
        CORV_ERR_SET(ERR_CHILD_SIGNALLED);
        return -1;
    }
    return WEXITSTATUS(status);
}
