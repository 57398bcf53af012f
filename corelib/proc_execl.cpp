#include "malloc_ptr.h"
#include "child_wait.h"
#include "corelib/cred.h"
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "program_start.h"

#include <unistd.h>

#include <cstdarg>

namespace {

// {szPath, the arguments up to the null that ends them, null}, or null when
// memory runs out.
corv::MallocPtr<char *> ArgumentVector(const char *szPath, va_list args)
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
        return argv;
    }
    argv.get()[0] = const_cast<char *>(szPath);
    for (size_t i = 1; i <= count; ++i) {
        argv.get()[i] = const_cast<char *>(va_arg(args, const char *));
    }
    return argv;
}

// Runs in the forked child only; never returns.
[[noreturn]] void RunProgram(const char *szPath, int flags, va_list args)
{
    corv::MallocPtr<char *> argv = ArgumentVector(szPath, args);
    if (!argv) {
        _exit(255);
    }
    if ((flags & PROC_EXEC_AS_OWNER) != 0 && ApplyCredentialsByExecutable(szPath, true) != 1) {
        _exit(255);
    }
    execv(szPath, argv.get());
    // The parent's exit handlers and stdio buffers are not ours to run.
    _exit(255);
}

// The program started without copying the caller, where the flags allow it
// (see SpawnAsForked); -1 otherwise.
pid_t Spawn(const char *szPath, int flags, va_list args)
{
    const corv::MallocPtr<char *> argv = ArgumentVector(szPath, args);
    return argv ? corv::SpawnAsForked(szPath, argv.get(), flags) : -1;
}

} // namespace

int WLIBCExecl(const char *szPath, int flags, ...)
{
    if (!CORV_ARG_NOT_NULL(szPath)) {
        return -1;
    }
    corv::ChildWaitAllowed waitable;

    va_list args;
    va_start(args, flags);
    pid_t pid = Spawn(szPath, flags, args);
    va_end(args);
    if (pid < 0) {
        pid = WLIBCProcFork(flags);
        if (pid == 0) {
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
