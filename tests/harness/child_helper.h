// Forked helper processes for tests of cross-process behaviour.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>

namespace testutil {

// Runs fn in a forked child and returns its result as the child's exit
// status (128 + signal when it was killed).
inline int RunInChild(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        _exit(fn());
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A second process that takes something (a lock) and keeps it until
// Release() or until holdFor has passed; its exit gives everything back.
class Holder {
public:
    explicit Holder(const std::function<bool()> &take,
                    std::chrono::milliseconds holdFor = std::chrono::milliseconds(-1))
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            char taken = take() ? '1' : '0';
            (void)!write(ready[1], &taken, 1);
            pollfd wait{release[0], POLLIN, 0};
            poll(&wait, 1, static_cast<int>(holdFor.count()));
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char taken = '0';
        locked_ = read(ready[0], &taken, 1) == 1 && taken == '1';
        close(ready[0]);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder() { Release(); }

    bool Locked() const { return locked_; }

    void Release()
    {
        if (releaseFd_ >= 0) {
            close(releaseFd_);
            releaseFd_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool locked_ = false;
};

} // namespace testutil
