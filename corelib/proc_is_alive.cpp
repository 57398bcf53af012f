#include "corelib/proc.h"

#include <csignal>
#include <cerrno>

int WLIBCProcIsAlive(pid_t pid)
{
    // EPERM: it exists, it just is not ours to signal.
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
