// Runs a program and stops it, as a power cut would, just before the Nth
// call (counted from 1, over the program and every process it starts) that
// writes a file or changes a name (a write into a pipe or a socket is no
// such call): all its processes are killed with
// SIGKILL while that call waits, so it never happens. Prints "stopped
// before <call>" and exits 0 then; a program that makes fewer such calls
// runs undisturbed and its exit status is this one's ("ran through after
// <count> calls" is printed).
//
// Or, as "--run-before COMMAND PATTERN program [argument...]", acts at the
// first call (of the program or a process it starts) that looks up a name
// matching PATTERN (fnmatch with extended patterns, "*" crossing "/"): runs
// COMMAND with /bin/sh while that call waits, then lets it and every other
// call go on. The exit status is the program's; "ran before <call> of
// <name>" is printed when the command ran. This times what another account
// does at an exact point of a run that starts no program there.
//
// Built for the machine the tests run on, like kill_at_rename:
// under the ARM emulator the filter sees the emulator's own calls, which are
// this machine's.
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#if defined(__x86_64__)
#define STOP_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define STOP_ARCH AUDIT_ARCH_AARCH64
#else
#error "no audit architecture for this build machine"
#endif

namespace {

struct Call {
    int nr;
    const char *name;
};

#define CALL(name) {__NR_##name, #name}
// Calls that change a name or the bytes of a file, whatever they are given.
const Call kAlways[] = {
#ifdef __NR_rename
    CALL(rename),
#endif
#ifdef __NR_link
    CALL(link),
#endif
#ifdef __NR_symlink
    CALL(symlink),
#endif
#ifdef __NR_unlink
    CALL(unlink),
#endif
#ifdef __NR_mkdir
    CALL(mkdir),
#endif
#ifdef __NR_rmdir
    CALL(rmdir),
#endif
#ifdef __NR_creat
    CALL(creat),
#endif
    CALL(renameat), CALL(renameat2), CALL(linkat), CALL(symlinkat), CALL(unlinkat), CALL(mkdirat),
    CALL(write), CALL(pwrite64), CALL(writev), CALL(pwritev), CALL(pwritev2), CALL(copy_file_range),
    CALL(sendfile), CALL(ftruncate), CALL(truncate), CALL(fallocate), CALL(fsync), CALL(fdatasync),
    CALL(sync_file_range), CALL(openat2),
};
#undef CALL

// A call, and which of its arguments is read.
struct CallArg {
    int nr;
    const char *name;
    int arg;
};

// Opens that create or truncate, with the argument that holds the flags.
const CallArg kOpens[] = {
#ifdef __NR_open
    {__NR_open, "open", 1},
#endif
    {__NR_openat, "openat", 2},
};

const char *NameOf(int nr)
{
    for (const auto &call : kAlways) {
        if (call.nr == nr) {
            return call.name;
        }
    }
    for (const auto &open : kOpens) {
        if (open.nr == nr) {
            return open.name;
        }
    }
    return "?";
}

// A filter's start: calls of another architecture go on, and the call's
// number is loaded.
std::vector<sock_filter> FilterHead()
{
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STOP_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
}

// The call nr (its number still loaded) waits for the supervisor.
void NotifyOn(std::vector<sock_filter> &filter, int nr)
{
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
}

std::vector<sock_filter> Filter()
{
    std::vector<sock_filter> filter = FilterHead();
    for (const auto &call : kAlways) {
        NotifyOn(filter, call.nr);
    }
    for (const auto &open : kOpens) {
        // nr still loaded: not this open, skip its four statements.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(open.nr), 0, 4));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                  static_cast<unsigned>(offsetof(struct seccomp_data, args) +
                                                        sizeof(__u64) * static_cast<unsigned>(open.arg))));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT | O_TRUNC, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

// Calls that look up a name, with the argument that holds it.
#define LOOKUP(name, arg) {__NR_##name, #name, arg}
const CallArg kLookups[] = {
#ifdef __NR_open
    // The older calls, on machines that have them (all of them or none).
    LOOKUP(open, 0), LOOKUP(stat, 0), LOOKUP(lstat, 0), LOOKUP(access, 0), LOOKUP(readlink, 0),
#endif
    LOOKUP(openat, 1), LOOKUP(newfstatat, 1), LOOKUP(statx, 1), LOOKUP(faccessat, 1), LOOKUP(faccessat2, 1),
    LOOKUP(readlinkat, 1),
};
#undef LOOKUP

const CallArg *LookupOf(int nr)
{
    for (const auto &lookup : kLookups) {
        if (lookup.nr == nr) {
            return &lookup;
        }
    }
    return nullptr;
}

std::vector<sock_filter> LookupFilter()
{
    std::vector<sock_filter> filter = FilterHead();
    for (const auto &lookup : kLookups) {
        NotifyOn(filter, lookup.nr);
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

// The name at address in the waiting process's memory, read a page at most
// at a time (the name may end just before an unmapped page); empty when it
// cannot be read.
std::string NameAt(pid_t pid, unsigned long long address)
{
    const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string name;
    const long page = sysconf(_SC_PAGESIZE);
    while (name.size() < PATH_MAX) {
        char chunk[4096];
        const unsigned long long at = address + name.size();
        const size_t toPageEnd = static_cast<size_t>(page - static_cast<long>(at % static_cast<unsigned long long>(page)));
        const ssize_t got = pread(fd, chunk, std::min(sizeof chunk, toPageEnd), static_cast<off_t>(at));
        if (got <= 0) {
            name.clear();
            break;
        }
        const char *end = static_cast<const char *>(std::memchr(chunk, '\0', static_cast<size_t>(got)));
        name.append(chunk, end != nullptr ? static_cast<size_t>(end - chunk) : static_cast<size_t>(got));
        if (end != nullptr) {
            break;
        }
    }
    close(fd);
    return name;
}

void SendFd(int socket, int fd)
{
    char data = 'f';
    iovec iov{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    if (sendmsg(socket, &message, 0) != 1) {
        std::perror("sendmsg");
        _exit(126);
    }
}

int ReceiveFd(int socket)
{
    char data = 0;
    iovec iov{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, 0) != 1) {
        return -1;
    }
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

int StatusOf(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return 125;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A write into a pipe or a socket changes no file: a power cut loses it
// whatever the program did. The descriptor is looked at while the call waits.
bool WritesNoFile(const seccomp_notif &notif)
{
    if (notif.data.nr != __NR_write && notif.data.nr != __NR_writev) {
        return false;
    }
    const std::string fd =
        "/proc/" + std::to_string(notif.pid) + "/fd/" + std::to_string(static_cast<int>(notif.data.args[0]));
    char target[64] = {};
    const ssize_t got = readlink(fd.c_str(), target, sizeof target - 1);
    return got > 0 && (std::strncmp(target, "pipe:", 5) == 0 || std::strncmp(target, "socket:", 7) == 0);
}

// Answers one waiting call: it goes on.
void LetGo(int listener, const seccomp_notif &notif)
{
    seccomp_notif_resp resp{};
    resp.id = notif.id;
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

// What the supervisor does at each call the filter hands it: true when the
// program was stopped (and the supervisor is done).
struct Watch {
    long stopAt = 0; // stop mode: the call to stop before
    long seen = 0;
    const char *command = nullptr; // run-before mode
    const char *pattern = nullptr;
    bool ran = false;

    bool At(int listener, const seccomp_notif &notif, pid_t child)
    {
        if (command == nullptr) {
            if (!WritesNoFile(notif) && ++seen == stopAt) {
                kill(-child, SIGKILL);
                StatusOf(child);
                std::printf("stopped before %s\n", NameOf(notif.data.nr));
                return true;
            }
        } else if (!ran) {
            const CallArg *lookup = LookupOf(notif.data.nr);
            const std::string name =
                lookup != nullptr ? NameAt(static_cast<pid_t>(notif.pid), notif.data.args[lookup->arg]) : "";
            // The name read is the waiting call's only while it still waits.
            if (!name.empty() && ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &notif.id) == 0 &&
                fnmatch(pattern, name.c_str(), FNM_EXTMATCH) == 0) {
                ran = true;
                std::fflush(stdout);
                const int status = std::system(command);
                std::printf("ran before %s of %s (status %d)\n", lookup->name, name.c_str(), status);
                std::fflush(stdout);
            }
        }
        LetGo(listener, notif);
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    Watch watch;
    char **run = argv + 2;
    if (argc >= 5 && std::strcmp(argv[1], "--run-before") == 0) {
        watch.command = argv[2];
        watch.pattern = argv[3];
        run = argv + 4;
    } else {
        char *end = nullptr;
        watch.stopAt = argc >= 3 ? std::strtol(argv[1], &end, 10) : 0;
        if (argc < 3 || *end != '\0' || watch.stopAt < 1) {
            std::fprintf(stderr, "usage: %s N program [argument...]\n"
                                 "       %s --run-before COMMAND PATTERN program [argument...]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        std::perror("socketpair");
        return 2;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        // A group of its own, which the stop kills whole.
        setpgid(0, 0);
        close(sockets[0]);
        std::vector<sock_filter> filter = watch.command != nullptr ? LookupFilter() : Filter();
        sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            std::perror("no_new_privs");
            _exit(126);
        }
        const int listener =
            static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        if (listener < 0) {
            std::perror("seccomp");
            _exit(126);
        }
        SendFd(sockets[1], listener);
        close(listener);
        close(sockets[1]);
        execv(run[0], run);
        _exit(127);
    }
    setpgid(child, child);
    close(sockets[1]);
    const int listener = ReceiveFd(sockets[0]);
    close(sockets[0]);
    if (listener < 0) {
        return StatusOf(child);
    }
    for (;;) {
        pollfd wait{listener, POLLIN, 0};
        if (poll(&wait, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((wait.revents & POLLIN) == 0) {
            // Every process of the program has ended.
            break;
        }
        seccomp_notif notif{};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &notif) != 0) {
            continue;
        }
        if (watch.At(listener, notif, child)) {
            return 0;
        }
    }
    const int status = StatusOf(child);
    if (watch.command == nullptr) {
        std::printf("ran through after %ld calls\n", watch.seen);
    }
    return status;
}
