#include "malloc_ptr.h"
#include "child_wait.h"
#include "corelib/cred.h"
#include "corelib/popen.h"
#include "corv_conventions.h"
#include "popen_list.h"
#include "program_start.h"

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

// Which of the child's standard streams the pipe takes; /dev/null takes
// the others.
struct Joined {
    bool stream[3] = {false, false, false};
    explicit Joined(const Mode &mode)
    {
        if (mode.read) {
            stream[1] = !mode.onlyStderr;
            stream[2] = mode.withStderr || mode.onlyStderr;
        } else {
            stream[0] = true;
        }
    }
};

// Starts the program without copying the caller: the child's set-up as
// spawn actions (a dup2 of a descriptor onto itself only clears its
// close-on-exec flag). Returns the child, or -1 when it could not be started
// that way. Called with the list taken.
pid_t SpawnChild(const char *szPath, const Mode &mode, int end, char *const argv[])
{
    corv::SpawnActions actions;
    corv::SpawnAttributes attributes;
    if (!actions.ready() || !attributes.ready()) {
        return -1;
    }
    bool ready = corv::AddEveryProgramsSetUp(actions.get(), attributes.get(), 0);
    const Joined joined(mode);
    for (int fd = 0; fd < 3; ++fd) {
        if (joined.stream[fd]) {
            ready = ready && posix_spawn_file_actions_adddup2(actions.get(), end, fd) == 0;
        }
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (!joined.stream[fd]) {
            ready = ready && posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", O_RDWR, 0) == 0;
        }
    }
    // Other pipes of the parent must reach end of file when it closes them.
    for (const PopenEntry *entry = corv::gPopenList; entry != nullptr; entry = entry->next) {
        const int fd = fileno(entry->stream);
        if (fd > 2) {
            ready = ready && posix_spawn_file_actions_addclose(actions.get(), fd) == 0;
        }
    }
    pid_t pid = -1;
    if (!ready || posix_spawn(&pid, szPath, actions.get(), attributes.get(), argv, environ) != 0) {
        return -1;
    }
    return pid;
}

// Runs in the forked child only; never returns.
[[noreturn]] void RunChild(const char *szPath, const Mode &mode, int end, char *const argv[])
{
    const Joined joined(mode);
    for (int fd = 0; fd < 3; ++fd) {
        if (joined.stream[fd] && !Join(end, fd)) {
            _exit(127);
        }
    }

    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        _exit(127);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (!joined.stream[fd] && null != fd && dup2(null, fd) != fd) {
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

    // The list must not change between the start and the child's walk over
    // it. A child is spawned without a copy of the caller, which costs far
    // less than fork on the appliance; one that must change its credentials
    // first, or one that could not be spawned (a program that cannot run
    // still ends with 127), is forked.
    corv::PopenListLock();
    corv::PopenChildWaitHold();
    pid_t pid = mode.asOwner ? -1 : SpawnChild(szPath, mode, childEnd, argv);
    if (pid < 0) {
        pid = fork();
    }
    entry->pid = pid;
    if (pid < 0) {
        corv::PopenChildWaitRelease();
    }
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
        corv::PopenListLock();
        corv::PopenChildWaitRelease();
        corv::PopenListUnlock();
        return nullptr;
    }

    corv::PopenListLock();
    entry->next = corv::gPopenList;
    corv::gPopenList = entry.get();
    corv::PopenListUnlock();
    return entry.release()->stream;
}
