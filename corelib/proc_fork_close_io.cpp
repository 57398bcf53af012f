/*
 * Forks and, in the child only, passes all three standard streams to NullStdio. The parent gets
 * the pid, the child 0, and a failure gives -1. Unlike WLIBCProcFork, stdio is not flushed first.
 */
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "null_stdio.h"

#include <unistd.h>

pid_t WLIBCProcForkCloseIO(void)
{
    const pid_t pid = fork();
    if (pid < 0) {
        CORV_LOG("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) {
        corv::NullStdio(true, true, true);
    }
    return pid;
}
