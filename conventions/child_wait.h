// Waiting for the children the library starts.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace corv {

// While alive, SIGCHLD is neither ignored nor carries SA_NOCLDWAIT, so a
// child started meanwhile can be waited for: with either, the kernel reaps
// it at its end and its exit status is lost. A program often inherits an
// ignored SIGCHLD from whatever started it. The caller's setting comes back
// afterwards, unless the caller changed it in between. A program started
// meanwhile begins with SIGCHLD at its default.
class ChildWaitAllowed {
public:
    ChildWaitAllowed()
    {
        if (sigaction(SIGCHLD, nullptr, &saved_) != 0) {
            return;
        }
        const bool ignored = (saved_.sa_flags & SA_SIGINFO) == 0 && saved_.sa_handler == SIG_IGN;
        if (!ignored && (saved_.sa_flags & SA_NOCLDWAIT) == 0) {
            return;
        }
        set_ = saved_;
        set_.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored) {
            set_.sa_handler = SIG_DFL;
        }
        restore_ = sigaction(SIGCHLD, &set_, nullptr) == 0;
    }
    ~ChildWaitAllowed()
    {
        // The C library adds flags of its own to what it installs: only the
        // handler and the no-wait flag tell whether the caller changed it.
        struct sigaction now {};
        if (restore_ && sigaction(SIGCHLD, nullptr, &now) == 0 && now.sa_handler == set_.sa_handler &&
            (now.sa_flags & SA_NOCLDWAIT) == 0) {
            sigaction(SIGCHLD, &saved_, nullptr);
        }
    }
    ChildWaitAllowed(const ChildWaitAllowed &) = delete;
    ChildWaitAllowed &operator=(const ChildWaitAllowed &) = delete;

private:
    struct sigaction saved_ {};
    struct sigaction set_ {};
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
