// Forking with a defined child environment, running programs by path
// (never through a shell), pid files, and EINTR-retrying I/O.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fork flags: what the child sets up, applied in the order listed by
// WLIBCProcFork.
#define PROC_FORK_NULL_STDIO 0x01
#define PROC_FORK_DROP_LOCKS 0x02
#define PROC_FORK_CLOSE_FDS 0x04
#define PROC_FORK_CLEAR_ENV 0x08 // keeps PATH only
#define PROC_FORK_CHDIR_ROOT 0x10
#define PROC_FORK_SETSID 0x20
#define PROC_FORK_DETACH 0x40 // double fork: the program belongs to init
#define PROC_FORK_RESET_NICE 0x80
#define PROC_EXEC_AS_OWNER 0x100 // WLIBCExecl only
#define PROC_FORK_DEFAULT 0xBB

// Parent: the child's pid (with PROC_FORK_DETACH: 1 once the intermediate
// child exited 0), or -1 (0x9700). Child: 0.
pid_t WLIBCProcFork(int flags);
// fork with the child's standard streams on "/dev/null".
pid_t WLIBCProcForkCloseIO(void);

// Runs szPath with the arguments after argv[0], ending with a null, and
// waits: its exit status (255 when it could not be started), or -1 (0x2A00)
// when it was killed by a signal or could not be forked or waited for.
// The program finds what a child of WLIBCProcFork(flags) sets up, but it is
// started without a copy of the caller wherever the flags allow; detaching,
// the owner's credentials and a priority to reset take a fork.
int WLIBCExecl(const char *szPath, int flags, ...);
// WLIBCExecl with PROC_FORK_DEFAULT and up to four arguments; a null ends them.
int WLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4);
// argv includes argv[0]. Waiting: the exit status or -1 (started like
// WLIBCExecl's programs). Not waiting: 0 once the program is detached, or -1.
int WLIBCProcSpawn(const char *szPath, char *const argv[], int wait);

int WLIBCProcIsAlive(pid_t pid);
// The pid in the file, 0 when it holds none, -1 when it cannot be opened.
int WLIBCProcPidFileRead(const char *szPidFile);
int WLIBCProcSignalByPidFile(const char *szPidFile, int sig);
int WLIBCProcIsAliveByPidFile(const char *szPidFile);
// 1 when the process's command line, else its stat line, contains szName.
int WLIBCProcCmdMatch(pid_t pid, const char *szName);
// 1 when the first line of the process's cgroup file was read and does not
// mention docker.
int WLIBCProcIsNotInDocker(pid_t pid);
// The pids of processes whose command line or stat line contains szName,
// at most cPids of them (processes inside a container are left out unless
// the system itself runs in one). With a null array: 1 at the first match.
int WLIBCProcPs(const char *szName, pid_t *pPids, int cPids);
int WLIBCProcIsProcAlive(const char *szName);

// Retried while interrupted (three calls at most); errno is left as it was
// before the call.
char *WLIBCProcFgets(char *szBuffer, int cbBuffer, FILE *stream);
ssize_t WLIBCProcRead(int fd, void *buffer, size_t count);
ssize_t WLIBCProcWrite(int fd, const void *buffer, size_t count);

#ifdef __cplusplus
}
#endif
