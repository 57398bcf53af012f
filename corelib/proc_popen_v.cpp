#include "malloc_ptr.h"
#include "child_wait.h"
#include "corelib/cred.h"
#include "corelib/popen.h"
#include "corv_conventions.h"
#include "popen_list.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Mode {
    bool read = false;
    bool write = false;
    bool withStderr = false; // B
    bool onlyStderr = false; // E
    bool keepCloexec = false; // e
    bool asOwner = false; // p
};

bool ParseMode(const char *szMode, Mode *mode)
{
    for (const char *c = szMode; *c != '\0'; ++c) {
        switch (*c) {
        case 'r': mode->read = true; break;
        case 'w': mode->write = true; break;
        case 'B': mode->withStderr = true; break;
        case 'E': mode->onlyStderr = true; break;
        case 'e': mode->keepCloexec = true; break;
        case 'p': mode->asOwner = true; break;
        default: return false;
        }
    }
    return mode->read != mode->write;
}

void ClearCloexec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) {
        CORV_LOG("fcntl failed, %m");
    }
}

// Joins the pipe end to a standard stream. An end that already is that
// stream only has to survive exec.
bool Join(int end, int stdFd)
{
    if (end == stdFd) {
        ClearCloexec(end);
        return true;
    }
    return dup2(end, stdFd) == stdFd;
}

// Runs in the forked child only; never returns.
[[noreturn]] void RunChild(const char *szPath, const Mode &mode, int end, char *const argv[])
{
    bool joined[3] = {false, false, false};
    if (mode.read) {
        joined[1] = !mode.onlyStderr;
        joined[2] = mode.withStderr || mode.onlyStderr;
    } else {
        joined[0] = true;
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (joined[fd] && !Join(end, fd)) {
            _exit(127);
        }
    }

    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        _exit(127);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (!joined[fd] && null != fd && dup2(null, fd) != fd) {
            _exit(127);
        }
    }
    if (null > 2) {
        close(null);
    }

    // Other pipes of the parent must reach end of file when it closes them.
    for (const PopenEntry *entry = corv::gPopenList; entry != nullptr; entry = entry->next) {
        const int fd = fileno(entry->stream);
        if (fd > 2) {
            close(fd);
        }
    }

    if (mode.asOwner && ApplyCredentialsByExecutable(szPath, true) != 1) {
        _exit(127);
    }
    execv(szPath, argv);
    _exit(127);
}

} // namespace

FILE *WLIBCPopenV(const char *szPath, const char *szMode, char *const argv[])
{
    if (!CORV_ARG_NOT_NULL(szPath) || !CORV_ARG_NOT_NULL(szMode) || !CORV_ARG_NOT_NULL(argv)) {
        return nullptr;
    }
    Mode mode;
    if (!ParseMode(szMode, &mode)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return nullptr;
    }

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        CORV_ERR_SET(ERR_SYSTEM_CALL);
        return nullptr;
    }
    const int parentEnd = mode.read ? ends[0] : ends[1];
    const int childEnd = mode.read ? ends[1] : ends[0];

    corv::MallocPtr<PopenEntry> entry(static_cast<PopenEntry *>(calloc(1, sizeof(PopenEntry))));
    if (!entry) {
        close(ends[0]);
        close(ends[1]);
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    // The list must not change between fork and the child's walk over it.
    corv::PopenListLock();
    const pid_t pid = fork();
    entry->pid = pid;
    corv::PopenListUnlock();

    if (pid == 0) {
        RunChild(szPath, mode, childEnd, argv);
    }
    close(childEnd);
    if (pid < 0) {
        CORV_ERR_SET(ERR_FORK);
        close(parentEnd);
        return nullptr;
    }
    if (!mode.keepCloexec) {
        ClearCloexec(parentEnd);
    }
    entry->stream = fdopen(parentEnd, mode.read ? "r" : "w");
    if (entry->stream == nullptr) {
        CORV_ERR_SET(ERR_OPEN);
        close(parentEnd);
        // Nobody will ever talk to this child: a child that neither reads
        // nor exits must not keep the caller waiting, nor stay a zombie.
        kill(pid, SIGKILL);
        int status = 0;
        corv::WaitChild(pid, &status);
        return nullptr;
    }

    corv::PopenListLock();
    entry->next = corv::gPopenList;
    corv::gPopenList = entry.get();
    corv::PopenListUnlock();
    return entry.release()->stream;
}
