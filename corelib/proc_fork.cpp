#include "corelib/lock.h"
#include "corelib/proc.h"
#include "child_wait.h"
#include "corv_conventions.h"
#include "null_stdio.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

void CloseDescriptorsFrom3()
{
    const long limit = sysconf(_SC_OPEN_MAX);
    if (limit <= 3) {
        return;
    }
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, static_cast<unsigned>(limit - 1), 0U) == 0) {
        return;
    }
#endif
    for (long fd = 3; fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

// Runs in the child, which must not allocate (it could only fail there):
// the environment becomes the one entry getenv("PATH") finds. clearenv
// frees the table, never the strings it points to.
void KeepOnlyPath()
{
    static char *onlyPath[2];
    onlyPath[0] = nullptr;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "PATH=", 5) == 0) {
            onlyPath[0] = *entry;
            break;
        }
    }
    clearenv();
    if (onlyPath[0] != nullptr) {
        environ = onlyPath;
    }
}

} // namespace

pid_t WLIBCProcFork(int flags)
{
    // The intermediate child's end must reach the wait below whatever
    // SIGCHLD the caller has; the child gets the caller's setting back.
    std::optional<corv::ChildWaitAllowed> waitable;
    if ((flags & PROC_FORK_DETACH) != 0) {
        waitable.emplace();
    }
    // Buffered output would otherwise be written by both processes.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        CORV_ERR_SET(ERR_FORK);
        return -1;
    }

    if (pid > 0) {
        if ((flags & PROC_FORK_DETACH) == 0) {
            return pid;
        }
        int status = 0;
        if (corv::WaitChild(pid, &status) < 0) {
            return errno == ECHILD ? 1 : -1;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
    }

    if (flags & PROC_FORK_RESET_NICE) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if (flags & PROC_FORK_CLEAR_ENV) {
        KeepOnlyPath();
    }
    if (flags & (PROC_FORK_DROP_LOCKS | PROC_FORK_CLOSE_FDS)) {
        WLIBCFileLockTableClose();
    }
    if (flags & PROC_FORK_NULL_STDIO) {
        corv::NullStdio(true, true, true);
    }
    if (flags & PROC_FORK_CLOSE_FDS) {
        CloseDescriptorsFrom3();
    }
    if (flags & PROC_FORK_DETACH) {
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            CORV_LOG("Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        if (grandchild > 0) {
            _exit(0);
        }
        usleep(1);
    }
    if (flags & PROC_FORK_SETSID) {
        setsid();
    }
    if (flags & PROC_FORK_CHDIR_ROOT) {
        (void)!chdir("/");
    }
    return 0;
}
