// The atomic rewrite where a write or a lock fails, or where its writer
// dies while another program it started lives on: the file keeps its old
// content and the caller learns of the failure, and no temporary file is
// left that no later rewrite can remove. flock is interposed for the whole
// binary and passes straight through unless a case refuses it.
#include "appliance.h"
#include "atomic_rewrite.h"
#include "corelib/error.h"
#include "mount_helpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool gRefuseLocks = false;

} // namespace

extern "C" int flock(int fd, int operation) noexcept
{
    static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    if (gRefuseLocks) {
        errno = ENOLCK;
        return -1;
    }
    return real(fd, operation);
}

namespace {

constexpr const char *kOld = "generation=old\n";
constexpr const char *kNew = "generation=new\n";
// Far more than the small file system or the size limit takes.
constexpr size_t kLarge = 200 * 1024;

struct Outcome {
    int code;
    int error;
};

Outcome Commit(corv::AtomicRewrite &rewrite)
{
    errno = 0;
    const int code = rewrite.Commit(0, 0, 0644);
    return {code, code != 0 ? errno : 0};
}

// The whole content in one fwrite, its result not looked at (as callers
// that write through helpers do).
Outcome RewriteWithFwrite(const std::string &target)
{
    corv::AtomicRewrite rewrite;
    if (const int code = rewrite.Open(target.c_str()); code != 0) {
        return {code, errno};
    }
    const std::string content(kLarge, 'x');
    (void)std::fwrite(content.data(), 1, content.size(), rewrite.Stream());
    return Commit(rewrite);
}

// Line after line through fprintf, each result not looked at.
Outcome RewriteWithFprintf(const std::string &target)
{
    corv::AtomicRewrite rewrite;
    if (const int code = rewrite.Open(target.c_str()); code != 0) {
        return {code, errno};
    }
    for (size_t written = 0; written < kLarge; written += 64) {
        (void)std::fprintf(rewrite.Stream(), "%063zu\n", written);
    }
    return Commit(rewrite);
}

Outcome RewriteSmall(const std::string &target)
{
    corv::AtomicRewrite rewrite;
    if (const int code = rewrite.Open(target.c_str()); code != 0) {
        return {code, errno};
    }
    std::fputs(kNew, rewrite.Stream());
    return Commit(rewrite);
}

// A file-size limit of 64 KiB whose signal is ignored, so that the write
// fails with EFBIG: in a child, whose outcome comes back on a pipe.
Outcome UnderASizeLimit(const std::string &target)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {-1, errno};
    }
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{64 * 1024, 64 * 1024};
        signal(SIGXFSZ, SIG_IGN);
        Outcome outcome{-1, 0};
        if (setrlimit(RLIMIT_FSIZE, &limit) == 0) {
            outcome = RewriteWithFwrite(target);
        }
        _exit(write(report[1], &outcome, sizeof outcome) == sizeof outcome ? 0 : 1);
    }
    close(report[1]);
    Outcome outcome{-1, 0};
    if (read(report[0], &outcome, sizeof outcome) != sizeof outcome) {
        outcome = {-1, 0};
    }
    close(report[0]);
    waitpid(child, nullptr, 0);
    return outcome;
}

// Two rewrites in a row, each refused its lock.
Outcome LocksRefused(const std::string &target)
{
    gRefuseLocks = true;
    Outcome outcome = RewriteSmall(target);
    if (outcome.code != 0) {
        outcome = RewriteSmall(target);
    }
    gRefuseLocks = false;
    return outcome;
}

// The writer starts a program (which lives on) while its rewrite is open
// and is killed; then the next rewrite, which must clear what it left.
Outcome KilledWriterWithAProgramItStarted(const std::string &target)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {-1, errno};
    }
    const pid_t writer = fork();
    if (writer == 0) {
        corv::AtomicRewrite rewrite;
        if (rewrite.Open(target.c_str()) != 0 || std::fputs(kNew, rewrite.Stream()) < 0 ||
            std::fflush(rewrite.Stream()) != 0) {
            _exit(1);
        }
        // The program's exec closes this pipe: its end of file says that
        // the exec is done.
        int execd[2];
        if (pipe2(execd, O_CLOEXEC) != 0) {
            _exit(1);
        }
        const pid_t program = fork();
        if (program == 0) {
            execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(execd[1]);
        char byte;
        while (read(execd[0], &byte, 1) > 0) {
        }
        (void)!write(report[1], &program, sizeof program);
        pause();
        _exit(0);
    }
    close(report[1]);
    pid_t program = -1;
    const bool started = read(report[0], &program, sizeof program) == sizeof program;
    close(report[0]);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    if (!started) {
        return {-1, 0};
    }
    const Outcome outcome = RewriteSmall(target);
    kill(program, SIGKILL);
    return outcome;
}

std::vector<std::string> Beside(const std::string &target)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
        if (entry.path() != target) {
            names.push_back(entry.path().filename());
        }
    }
    return names;
}

// A failed rewrite reports the error of the call that failed and leaves the
// old file; nothing is ever left beside the file that a later rewrite could
// not remove.
TEST(AtomicRewrite, KeepsTheOldFileOnAnyFailureAndLeavesNothingBeside)
{
    const struct {
        const char *name;
        Outcome (*run)(const std::string &target);
        const char *fileSystem; // tmpfs options
        int code;
        int error;
    } cases[] = {
        {"full disk, fwrite", RewriteWithFwrite, "size=64k", ERR_WRITE, ENOSPC},
        {"full disk, fprintf", RewriteWithFprintf, "size=64k", ERR_WRITE, ENOSPC},
        {"size limit", UnderASizeLimit, "size=4m", ERR_WRITE, EFBIG},
        {"locks refused", LocksRefused, "size=4m", ERR_OPEN, ENOLCK},
        {"a killed writer's program lives on", KilledWriterWithAProgramItStarted, "size=4m", 0, 0},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = "/etc/rewrite-" + std::to_string(round++);
        testmount::Mount("rewrite-test", dir, "tmpfs", 0, c.fileSystem);
        const std::string target = dir + "/target.conf";
        appliance::WriteFile(target, kOld);

        const Outcome outcome = c.run(target);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.error, c.error);
        const std::string content = appliance::ReadFile(target);
        EXPECT_TRUE(content == (c.code == 0 ? kNew : kOld)) << content.size() << " bytes: " << content.substr(0, 32);
        EXPECT_EQ(Beside(target), std::vector<std::string>{});
    }
}

} // namespace
