/*
 * Exercises the library's pipe streams (WLIBCPopen, WLIBCPopenV and WLIBCPclose) against small
 * shell tools installed in the appliance sandbox. Each test opens a stream, reads from or writes
 * to it, then closes it with WLIBCPclose, whose result is the child's raw wait status, so the
 * tests take it apart with WIFEXITED and WEXITSTATUS. The mode string picks which of the child's
 * streams the caller gets, whether the caller's end is close-on-exec and whether the child runs as
 * the program's owner. Refusals are checked through WLIBCErrCodeGet after WLIBCErrSet has cleared
 * the code.
 */
#include "appliance.h"
#include "corelib.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::chrono_literals;

// Reads until fread returns 0, at end of file or on an error, so the result is everything the
// child wrote before its end closed; a child that writes nothing gives "".
std::string ReadAll(FILE *stream)
{
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stream)) > 0) {
        text.append(buf, n);
    }
    return text;
}

// Every test starts with "both" installed: it prints "out" and its arguments to standard output,
// "err" to standard error, and exits 4, so the text read shows which of the child's streams the
// mode chose.
class Popen : public appliance::ApplianceTest {
protected:
    void SetUp() override
    {
        ApplianceTest::SetUp();
        appliance::InstallTool("/usr/bin/both", "#!/bin/sh\necho \"out $*\"\necho err >&2\nexit 4\n");
    }
};

TEST_F(Popen, ReadModesChooseTheChildStreams)
{
    // "r" gives only standard output, an "E" only standard error, a "B" both; the letters may come
    // in any order, as "Ber" shows.
    struct Case {
        const char *mode;
        std::string text;
    } cases[] = {
        {"r", "out a b\n"},
        {"rE", "err\n"},
        {"rB", "out a b\nerr\n"},
        {"Ber", "out a b\nerr\n"},
    };
    for (const auto &c : cases) {
        FILE *stream = WLIBCPopen("/usr/bin/both", c.mode, "a", "b", static_cast<char *>(nullptr));
        ASSERT_NE(stream, nullptr) << c.mode;
        EXPECT_EQ(ReadAll(stream), c.text) << c.mode;
        // The result is the raw wait status, so exit 4 reads back through WEXITSTATUS rather than
        // as 4 itself.
        const int status = WLIBCPclose(stream);
        EXPECT_TRUE(WIFEXITED(status)) << c.mode;
        EXPECT_EQ(WEXITSTATUS(status), 4) << c.mode;
    }

    // An exit status of 0 makes the whole raw wait status 0, so the result can be compared
    // directly.
    FILE *echo = WLIBCPopen("/bin/echo", "r", "x", static_cast<char *>(nullptr));
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(ReadAll(echo), "x\n");
    EXPECT_EQ(WLIBCPclose(echo), 0);
}

TEST_F(Popen, WriteModeFeedsTheChildInput)
{
    // The tool copies all its input into /tmp/sink.out and exits 2; its line on standard error is
    // not part of the stream in write mode.
    appliance::InstallTool("/usr/bin/sink", "#!/bin/sh\ncat > /tmp/sink.out\necho done >&2\nexit 2\n");
    char *argv[] = {const_cast<char *>("/usr/bin/sink"), nullptr};
    FILE *stream = WLIBCPopenV("/usr/bin/sink", "w", argv);
    ASSERT_NE(stream, nullptr);
    fputs("line one\nline two\n", stream);
    // Closing the write end gives cat end of file, and WLIBCPclose waits for the child, so the
    // file is complete when it is read below.
    const int status = WLIBCPclose(stream);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(appliance::ReadFile("/tmp/sink.out"), "line one\nline two\n");
}

TEST_F(Popen, MissingProgramEndsAtOnceWith127)
{
    // A missing program still gives a stream: the failure shows only as the child's exit status
    // 127, with nothing to read.
    FILE *stream = WLIBCPopen("/usr/bin/no-such-program", "r", static_cast<char *>(nullptr));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "");
    const int status = WLIBCPclose(stream);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST_F(Popen, InvalidModesAreRefused)
{
    // Each mode is refused: two directions, no letters, an unknown letter, no direction, an
    // upper-case direction and an unknown letter after "w".
    for (const char *mode : {"rw", "", "rz", "B", "R", "wq"}) {
        // The code is cleared first so the check sees only what this call set.
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCPopen("/bin/echo", mode, static_cast<char *>(nullptr)), nullptr) << mode;
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00) << mode;
    }
    char *argv[] = {const_cast<char *>("/bin/echo"), nullptr};
    struct Case {
        const char *path;
        const char *mode;
        char *const *argv;
    } nulls[] = {{nullptr, "r", argv}, {"/bin/echo", nullptr, argv}, {"/bin/echo", "r", nullptr}};
    // A null path, mode or argument list is each refused the same way.
    for (const auto &c : nulls) {
        WLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(WLIBCPopenV(c.path, c.mode, c.argv), nullptr);
        EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
    }
    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(WLIBCPopen(nullptr, "r", static_cast<char *>(nullptr)), nullptr);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

TEST_F(Popen, SecondChildDoesNotKeepTheFirstPipeOpen)
{
    // The tool writes its input to /tmp/<first argument>.out, so each stream's child has a file of
    // its own.
    appliance::InstallTool("/usr/bin/sink", "#!/bin/sh\ncat > /tmp/$1.out\n");
    FILE *first = WLIBCPopen("/usr/bin/sink", "w", "first", static_cast<char *>(nullptr));
    ASSERT_NE(first, nullptr);
    FILE *second = WLIBCPopen("/usr/bin/sink", "w", "second", static_cast<char *>(nullptr));
    ASSERT_NE(second, nullptr);
    fputs("hello\n", first);

    // If the second child held the first pipe's write end, the first child
    // would not see end of file until the second stream is closed too.
    auto closing = std::async(std::launch::async, [first] { return WLIBCPclose(first); });
    // Waits at most three seconds; the second stream is closed either way, which also frees the
    // first child if it were stuck.
    const bool prompt = closing.wait_for(3s) == std::future_status::ready;
    EXPECT_EQ(WLIBCPclose(second), 0);
    EXPECT_TRUE(prompt);
    EXPECT_EQ(closing.get(), 0);
    EXPECT_EQ(appliance::ReadFile("/tmp/first.out"), "hello\n");
}

TEST_F(Popen, CallersEndKeepsCloseOnExecOnlyWithLowerE)
{
    struct Case {
        const char *mode;
        bool cloexec;
    } cases[] = {{"r", false}, {"re", true}, {"w", false}, {"ew", true}};
    for (const auto &c : cases) {
        FILE *stream = WLIBCPopen("/bin/cat", c.mode, static_cast<char *>(nullptr));
        ASSERT_NE(stream, nullptr) << c.mode;
        EXPECT_EQ((fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC) != 0, c.cloexec) << c.mode;
        WLIBCPclose(stream);
    }
}

TEST_F(Popen, ChildRunsAsTheProgramsOwnerWithP)
{
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    appliance::WriteFile("/opt/corv/bin/whoami", "#!/bin/sh\nid -u\nid -ru\n", 0755);
    ASSERT_EQ(chown("/opt/corv/bin/whoami", nobody->pw_uid, nobody->pw_gid), 0);

    const std::string uid = std::to_string(nobody->pw_uid);
    // With "p" the child runs as the owner of the program in both its effective and real user ID
    // (id -u and id -ru); without it both stay 0.
    for (const char *mode : {"rp", "r"}) {
        FILE *stream = WLIBCPopen("/opt/corv/bin/whoami", mode, static_cast<char *>(nullptr));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream), std::string(mode) == "rp" ? uid + "\n" + uid + "\n" : "0\n0\n") << mode;
        EXPECT_EQ(WLIBCPclose(stream), 0);
    }
}

TEST_F(Popen, ForeignStreamIsLeftAlone)
{
    appliance::WriteFile("/tmp/plain", "text");
    FILE *plain = fopen("/tmp/plain", "r");
    ASSERT_NE(plain, nullptr);
    WLIBCErrSet(0, nullptr, 0);
    // A stream not made by WLIBCPopen gives -1 and the code 0xE300, and is neither closed nor read
    // from.
    EXPECT_EQ(WLIBCPclose(plain), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0xE300);
    EXPECT_EQ(ReadAll(plain), "text") << "the stream is still open";
    fclose(plain);

    WLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(WLIBCPclose(nullptr), -1);
    EXPECT_EQ(WLIBCErrCodeGet(), 0x0D00);
}

TEST_F(Popen, ChildReapedElsewhereCountsAsSuccess)
{
    FILE *stream = WLIBCPopen("/bin/echo", "r", "x", static_cast<char *>(nullptr));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "x\n");
    // Reap the echo child behind the library's back (not the harness's own
    // children).
    const std::string children =
        appliance::ReadFile("/proc/self/task/" + std::to_string(getpid()) + "/children");
    int reaped = 0;
    // The children file holds process IDs separated by blanks; only the one whose command matches
    // "echo" is reaped, and exactly one must be.
    for (size_t pos = 0; pos < children.size();) {
        size_t end = children.find(' ', pos);
        const pid_t pid = static_cast<pid_t>(std::stol(children.substr(pos, end - pos)));
        if (WLIBCProcCmdMatch(pid, "echo") == 1 && waitpid(pid, nullptr, 0) == pid) {
            ++reaped;
        }
        pos = end == std::string::npos ? children.size() : end + 1;
    }
    ASSERT_EQ(reaped, 1);
    // The close still counts as success when the child has already been waited for elsewhere.
    EXPECT_EQ(WLIBCPclose(stream), 0);
}

} // namespace

#include "popen_list.h"

namespace {

TEST_F(Popen, ChildForkedWhileTheListIsTakenCanOpenStreams)
{
    // Stands for another thread being inside the list when fork happens.
    corv::PopenListLock();
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5); // a child stuck on the spin word dies instead of hanging
        FILE *stream = WLIBCPopen("/bin/echo", "r", "x", static_cast<char *>(nullptr));
        const bool ok = stream != nullptr && ReadAll(stream) == "x\n" && WLIBCPclose(stream) == 0;
        _exit(ok ? 0 : 1);
    }
    // Only the parent's copy of the lock is released; the child keeps the list in the state the
    // fork found it.
    corv::PopenListUnlock();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
