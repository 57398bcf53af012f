#include "program_start.h"

#include "corelib/lock.h"
#include "corelib/proc.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corv {
namespace {

constexpr int kSpawnableFlags = PROC_FORK_NULL_STDIO | PROC_FORK_DROP_LOCKS | PROC_FORK_CLOSE_FDS |
                                PROC_FORK_CLEAR_ENV | PROC_FORK_CHDIR_ROOT | PROC_FORK_SETSID |
                                PROC_FORK_RESET_NICE;

// A forked child resets its own priority; a spawned one keeps the caller's,
// which is only the same when that already is 0.
bool PriorityAlreadyReset()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, 0) == 0 && errno == 0;
}

// A program that plainly cannot be run goes the forked way, whose failed
// exec ends in 255. posix_spawn would report the failure too, except under a
// user-mode emulator, which runs the spawning child as a copy that cannot
// hand its exec's failure back.
bool PlainlyRunnable(const char *szPath)
{
    struct stat st {};
    return stat(szPath, &st) == 0 && S_ISREG(st.st_mode) && faccessat(AT_FDCWD, szPath, X_OK, AT_EACCESS) == 0;
}

// The C library's own signals, below SIGRTMIN. Its posix_spawn child ignores
// them while it sets up, and an exec keeps a signal ignored, so without
// asking for their default the program would start with them ignored, which
// a forked child's program never does. sigaddset refuses these numbers, so
// the set's bits are written as the C library lays them out.
sigset_t LibrarySignals()
{
    static_assert(sizeof(sigset_t) % sizeof(unsigned long) == 0);
    constexpr int kBitsPerWord = 8 * sizeof(unsigned long);
    unsigned long words[sizeof(sigset_t) / sizeof(unsigned long)] = {};
    for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) {
        words[(sig - 1) / kBitsPerWord] |= 1UL << ((sig - 1) % kBitsPerWord);
    }
    sigset_t set;
    memcpy(&set, words, sizeof set);
    return set;
}

// The child's set-up in the order WLIBCProcFork makes it.
bool AddSetUp(posix_spawn_file_actions_t *actions, posix_spawnattr_t *attributes, int flags)
{
    const short spawnFlags = (flags & PROC_FORK_SETSID) != 0 ? POSIX_SPAWN_SETSID : 0;
    bool ready = AddEveryProgramsSetUp(actions, attributes, spawnFlags);
    if ((flags & PROC_FORK_NULL_STDIO) != 0) {
        // One open "/dev/null" behind all three, as a forked child has it.
        ready = ready && posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDWR, 0) == 0 &&
                posix_spawn_file_actions_adddup2(actions, STDIN_FILENO, STDOUT_FILENO) == 0 &&
                posix_spawn_file_actions_adddup2(actions, STDIN_FILENO, STDERR_FILENO) == 0;
    }
    if ((flags & PROC_FORK_CLOSE_FDS) != 0) {
        ready = ready && posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1) == 0;
    }
    if ((flags & PROC_FORK_CHDIR_ROOT) != 0) {
        ready = ready && posix_spawn_file_actions_addchdir_np(actions, "/") == 0;
    }
    return ready;
}

} // namespace

bool AddEveryProgramsSetUp(posix_spawn_file_actions_t *actions, posix_spawnattr_t *attributes, short spawnFlags)
{
    bool ready = true;
    // What the lock table's fork handler does in every forked child: a
    // program must never keep a lock its caller lets go of.
    for (const LockTableEntry *row = WLIBCFileLockTableGet(); row->bit != 0; ++row) {
        if (row->stream != nullptr) {
            ready = ready && posix_spawn_file_actions_addclose(actions, fileno(row->stream)) == 0;
        }
    }
    const sigset_t librarySignals = LibrarySignals();
    ready = ready && posix_spawnattr_setsigdefault(attributes, &librarySignals) == 0;
    return ready && posix_spawnattr_setflags(attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | spawnFlags)) == 0;
}

pid_t SpawnAsForked(const char *szPath, char *const argv[], int flags)
{
    if ((flags & ~kSpawnableFlags) != 0 || ((flags & PROC_FORK_RESET_NICE) != 0 && !PriorityAlreadyReset()) ||
        !PlainlyRunnable(szPath)) {
        return -1;
    }
    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ready() || !attributes.ready() || !AddSetUp(actions.get(), attributes.get(), flags)) {
        return -1;
    }

    // Only PATH is kept, and only when the caller has it.
    std::string path;
    char *onlyPath[2] = {nullptr, nullptr};
    char *const *envp = environ;
    if ((flags & PROC_FORK_CLEAR_ENV) != 0) {
        if (const char *value = getenv("PATH"); value != nullptr) {
            path = std::string("PATH=") + value;
            onlyPath[0] = path.data();
        }
        envp = onlyPath;
    }

    // Output still buffered would come after the program's own.
    fflush(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, szPath, actions.get(), attributes.get(), argv, envp) != 0) {
        return -1;
    }
    return pid;
}

} // namespace corv
