// Waiting for the children the library starts.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace corv {

// While alive, SIGCHLD does not carry SA_NOCLDWAIT, so a child can be
// waited for; the caller's setting comes back afterwards.
class ChildWaitAllowed {
public:
    ChildWaitAllowed()
    {
        if (sigaction(SIGCHLD, nullptr, &saved_) == 0 && (saved_.sa_flags & SA_NOCLDWAIT) != 0) {
            struct sigaction waitable = saved_;
            waitable.sa_flags &= ~SA_NOCLDWAIT;
            restore_ = sigaction(SIGCHLD, &waitable, nullptr) == 0;
        }
    }
    ~ChildWaitAllowed()
    {
        if (restore_) {
            sigaction(SIGCHLD, &saved_, nullptr);
        }
    }
    ChildWaitAllowed(const ChildWaitAllowed &) = delete;
    ChildWaitAllowed &operator=(const ChildWaitAllowed &) = delete;

private:
    struct sigaction saved_ {};
    bool restore_ = false;
};

// waitpid, repeated while a signal interrupts it.
inline pid_t WaitChild(pid_t pid, int *status)
{
    pid_t waited;
    while ((waited = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
    }
    return waited;
}

} // namespace corv
