#include "malloc_ptr.h"
#include "child_wait.h"
#include "corelib/cred.h"
#include "corelib/proc.h"
#include "corv_conventions.h"

#include <unistd.h>

#include <cstdarg>

namespace {

// Runs in the forked child only; never returns.
[[noreturn]] void RunProgram(const char *szPath, int flags, va_list args)
{
    size_t count = 0;
    va_list counting;
    va_copy(counting, args);
    while (va_arg(counting, const char *) != nullptr) {
        ++count;
    }
    va_end(counting);

    corv::MallocPtr<char *> argv(static_cast<char **>(calloc(count + 2, sizeof(char *))));
    if (!argv) {
        _exit(255);
    }
    argv.get()[0] = const_cast<char *>(szPath);
    for (size_t i = 1; i <= count; ++i) {
        argv.get()[i] = const_cast<char *>(va_arg(args, const char *));
    }
    if ((flags & PROC_EXEC_AS_OWNER) != 0 && ApplyCredentialsByExecutable(szPath, true) != 1) {
        _exit(255);
    }
    execv(szPath, argv.get());
    // The parent's exit handlers and stdio buffers are not ours to run.
    _exit(255);
}

} // namespace

int WLIBCExecl(const char *szPath, int flags, ...)
{
    if (!CORV_ARG_NOT_NULL(szPath)) {
        return -1;
    }
    corv::ChildWaitAllowed waitable;

    const pid_t pid = WLIBCProcFork(flags);
    if (pid == 0) {
        va_list args;
        va_start(args, flags);
        RunProgram(szPath, flags, args);
    }
    if (pid < 0) {
        CORV_ERR_SET(ERR_CHILD_SIGNALLED);
        return -1;
    }
    if ((flags & PROC_FORK_DETACH) != 0) {
        // The intermediate child is gone; the program itself belongs to init.
        return 0;
    }

    int status = 0;
    if (corv::WaitChild(pid, &status) < 0) {
        if (errno == ECHILD) {
            return 0; // reaped elsewhere
        }
        CORV_ERR_SET(ERR_CHILD_SIGNALLED);
        return -1;
    }
    if (WIFSIGNALED(status)) {
        CORV_ERR_SET(ERR_CHILD_SIGNALLED);
        return -1;
    }
    return WEXITSTATUS(status);
}
