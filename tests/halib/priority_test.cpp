/*
 * Tests the priority bracket and the priority getter and setter of halib. RunProbe starts the
 * probe program under a chosen argv[0], optionally behind the emulator prefix. It lets a callback
 * alter the probe's /proc files while the probe waits on its standard input, then parses its five
 * stage lines into Settings. The bracket tests check which program names are boosted inside nested
 * brackets and put back afterwards, and that oom_adj is written only when oom_score_adj cannot be.
 * The setting tests run their changes inside testutil::RunInChild lambdas that return 0 when every
 * check holds.
 */
#include "appliance.h"
#include "corelib.h"
#include "ha_fixture.h"
#include "halib.h"

#include <gtest/gtest.h>

#include "appliance_system.h"
#include "child_helper.h"

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using PriorityBracket = appliance::ApplianceTest;
using PrioritySettings = appliance::ApplianceTest;

// One parsed probe line; a file the probe cannot read is reported as -1.
struct Settings {
    int nice = 0;
    long ioPriority = 0;
    int oomScoreAdj = 0;
    int oomAdj = 0;
};

// Runs the probe with the first argument given; `prepare` gets its pid
// before it reads anything. Returns its report by stage.
std::map<std::string, Settings> RunProbe(const std::string &argv0,
                                         const std::function<void(pid_t)> &prepare = nullptr)
{
    // With an emulator prefix, argv becomes the prefix, then "-0", the chosen name and the probe
    // path, and the program run is the prefix's first entry. Without a prefix, the probe is run
    // directly with argv holding only the chosen name.
    const std::string probe = appliance::TreeFile(HALIB_PRIORITY_PROBE);
    std::vector<std::string> argv = appliance::ProgramPrefix();
    if (!argv.empty()) {
        // The emulator gives the program it runs the first argument after -0.
        argv.insert(argv.end(), {"-0", argv0, probe});
    }
    const std::string program = argv.empty() ? probe : argv[0];
    if (argv.empty()) {
        argv = {argv0};
    }
    // The pointers refer into argv's strings, which live until execv, so they stay valid.
    std::vector<char *> args;
    for (auto &arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    // In the child, the pipe ends become stdin and stdout and all four originals are closed,
    // leaving only those copies open.
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        for (int fd : {out[0], out[1], in[0], in[1]}) {
            close(fd);
        }
        execv(program.c_str(), args.data());
        // 127 from a failed execv shows up in the exit-status check below.
        _exit(127);
    }
    // Closing the parent's write end is needed for the read loop below to see end of file once the
    // probe exits.
    close(out[1]);
    close(in[0]);
    FILE *report = fdopen(out[0], "r");
    char line[256];
    // prepare runs only after "ready", that is, after exec, so it alters the probe's own /proc
    // files before the probe reports any stage.
    if (report != nullptr && std::fgets(line, sizeof line, report) != nullptr && std::string(line) == "ready\n") {
        if (prepare) {
            prepare(child);
        }
        EXPECT_EQ(write(in[1], "go\n", 3), 3);
    } else {
        ADD_FAILURE() << "the probe did not start";
    }
    // After "go" nothing more is sent; closing the end gives the probe end of file if it reads
    // again.
    close(in[1]);
    std::string text;
    while (report != nullptr && std::fgets(line, sizeof line, report) != nullptr) {
        text += line;
    }
    if (report != nullptr) {
        std::fclose(report);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;

    std::map<std::string, Settings> stages;
    std::istringstream lines(text);
    std::string stage;
    Settings settings;
    // Parsing stops at the first line that does not hold a name and four integers; a repeated
    // stage name keeps its last values.
    while (lines >> stage >> settings.nice >> settings.ioPriority >> settings.oomScoreAdj >> settings.oomAdj) {
        stages[stage] = settings;
    }
    // The five stages are before, outer, inner, between and after.
    EXPECT_EQ(stages.size(), 5u) << text;
    return stages;
}

// A class-0 I/O priority comes back as best effort with the same level.
long Restored(long ioPriority)
{
    // The kernel keeps the class above the low 13 bits, so anything below 8192 has class 0. OR-ing
    // 0x4000 gives the best-effort class with the same level; for example, 4 becomes 16388.
    return ioPriority < 8192 ? (ioPriority | 0x4000) : ioPriority;
}

TEST_F(PriorityBracket, AStorageWorkerIsBoostedAndRestored)
{
    hatest::ClusterModeOn();
    // Both names must be boosted. "between" is still inside the outer bracket, so the inner
    // bracket's end must not undo the boost.
    for (const char *name : {"corvscgi_CORV.Core.Storage.Volume", "corvscgi_CORV.Storage.CGI."}) {
        auto stages = RunProbe(name);
        const Settings before = stages["before"];
        for (const char *inside : {"outer", "inner", "between"}) {
            EXPECT_EQ(stages[inside].nice, -15) << name << " " << inside;
            EXPECT_EQ(stages[inside].ioPriority, 8192) << name << " " << inside;
        }
        EXPECT_EQ(stages["after"].nice, before.nice) << name;
        EXPECT_EQ(stages["after"].ioPriority, Restored(before.ioPriority)) << name;
        EXPECT_EQ(stages["after"].oomScoreAdj, before.oomScoreAdj) << name;
    }
}

// The kernel here refuses -900 to anyone: the worker's out-of-memory file
// is a fixture that takes it.
TEST_F(PriorityBracket, TheOutOfMemoryShieldIsRaisedAndPutBack)
{
    hatest::ClusterModeOn();
    auto stages = RunProbe("corvscgi_CORV.Core.Storage.Volume", [](pid_t pid) {
        // Replaces the probe's oom_score_adj with a fixture holding 100 before the probe reads it.
        appliance::BindProcFile("/proc/" + std::to_string(pid) + "/oom_score_adj", "100\n");
    });
    const Settings before = stages["before"];
    EXPECT_EQ(before.oomScoreAdj, 100);
    for (const char *inside : {"outer", "inner", "between"}) {
        EXPECT_EQ(stages[inside].oomScoreAdj, -900) << inside;
        // oom_adj stays unchanged because the oom_score_adj write succeeded.
        EXPECT_EQ(stages[inside].oomAdj, before.oomAdj) << inside << ": oom_adj is only the fallback";
        EXPECT_EQ(stages[inside].nice, -15) << inside;
    }
    EXPECT_EQ(stages["after"].oomScoreAdj, 100);
    EXPECT_EQ(stages["after"].oomAdj, before.oomAdj);
}

TEST_F(PriorityBracket, WithoutOomScoreAdjTheOldFileIsUsed)
{
    hatest::ClusterModeOn();
    auto stages = RunProbe("corvscgi_CORV.Storage.CGI.Volume", [](pid_t pid) {
        const std::string dir = "/proc/" + std::to_string(pid);
        // Neither readable nor writable, as on a kernel without it.
        appliance::BindProcFile(dir + "/oom_score_adj", "");
        // Remounting read-only makes the write fail, and the empty content makes the read fail, so
        // the library must fall back to oom_adj.
        ASSERT_EQ(mount(nullptr, (dir + "/oom_score_adj").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                  0);
        appliance::BindProcFile(dir + "/oom_adj", "3\n");
    });
    EXPECT_EQ(stages["before"].oomAdj, 3);
    for (const char *inside : {"outer", "inner", "between"}) {
        EXPECT_EQ(stages[inside].oomAdj, -13) << inside;
        EXPECT_EQ(stages[inside].nice, -15) << inside;
    }
    EXPECT_EQ(stages["after"].oomAdj, 3);
    // -1 is the probe's mark for an unreadable file, not a real value.
    EXPECT_EQ(stages["after"].oomScoreAdj, -1);
}

TEST_F(PriorityBracket, EveryOtherProcessIsLeftAlone)
{
    struct Case {
        const char *name;
        bool clusterMode;
        const char *argv0;
    } cases[] = {
        {"cluster mode off", false, "corvscgi_CORV.Core.Storage.Volume"},
        {"25 characters of a worker's name", true, "corvscgi_CORV.Storage.CGI"},
        {"another program", true, "updater"},
    };
    for (const auto &c : cases) {
        // Resets the appliance per case so that cluster mode from the previous case does not carry
        // over.
        appliance::Reset();
        if (c.clusterMode) {
            hatest::ClusterModeOn();
        }
        auto stages = RunProbe(c.argv0);
        const Settings before = stages["before"];
        for (const char *stage : {"outer", "inner", "between", "after"}) {
            EXPECT_EQ(stages[stage].nice, before.nice) << c.name << " " << stage;
            EXPECT_EQ(stages[stage].ioPriority, before.ioPriority) << c.name << " " << stage;
            EXPECT_EQ(stages[stage].oomScoreAdj, before.oomScoreAdj) << c.name << " " << stage;
        }
    }
    // This test program is no worker either.
    hatest::ClusterModeOn();
    // The gtest binary's own name is not a worker's, so it is not a candidate either.
    EXPECT_EQ(HAShouldChangePriority(), 0);
}

long IoPriority()
{
    // Same query the probe makes, so values compare directly with its reports.
    return syscall(SYS_ioprio_get, 1, getpid());
}

int OomScoreAdj()
{
    // INT_MIN marks a failed read, since -1 is itself a valid oom_score_adj.
    int value = INT_MIN;
    if (FILE *fp = std::fopen("/proc/self/oom_score_adj", "r"); fp != nullptr) {
        if (std::fscanf(fp, "%d", &value) != 1) {
            value = INT_MIN;
        }
        std::fclose(fp);
    }
    return value;
}

TEST_F(PrioritySettings, ReadAndSetThisProcesssOwn)
{
    int nice = 1;
    int io = 1;
    int score = 1;
    int adj = 1;
    // Every pointer starts at 1, so any field the call leaves alone is visible.
    ASSERT_EQ(HAGetPriority(&nice, &io, &score, &adj), 1);
    EXPECT_EQ(nice, getpriority(PRIO_PROCESS, 0));
    EXPECT_EQ(io, IoPriority());
    EXPECT_EQ(score, OomScoreAdj());
    EXPECT_EQ(adj, 1) << "oom_adj is read only without oom_score_adj";

    // Clears the error first so that the error code checked next comes from this call.
    WLIBCErrSet(0, nullptr, 0);
    // A null pointer for nice is refused with 0 and ERR_INVALID_ARGUMENT.
    EXPECT_EQ(HAGetPriority(nullptr, &io, &score, &adj), 0);
    EXPECT_EQ(WLIBCErrCodeGet(), ERR_INVALID_ARGUMENT);

    // A level without a class is set as best effort with that level.
    EXPECT_EQ(testutil::RunInChild([] {
                  // Level 4 without a class is stored as best effort: 16384 + 4 = 16388.
                  HASetPriority(getpriority(PRIO_PROCESS, 0), 4, OomScoreAdj(), HA_PRIORITY_UNREAD);
                  return IoPriority() == 16388 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(testutil::RunInChild([] {
                  // A value that already has a class, 8192 + 3, is stored unchanged as 8195, with
                  // nice set to 5.
                  HASetPriority(5, 8192 + 3, OomScoreAdj(), HA_PRIORITY_UNREAD);
                  return IoPriority() == 8195 && getpriority(PRIO_PROCESS, 0) == 5 ? 0 : 1;
              }),
              0);
}

// Without the right to lower it, the kernel takes the text and refuses the
// write itself: both out-of-memory files refuse, and that is reported.
TEST_F(PrioritySettings, ARefusedOutOfMemoryWriteIsReported)
{
    EXPECT_EQ(testutil::RunInChild([] {
                  // Drops CAP_SYS_RESOURCE from the child's effective set; return codes 10 to 13
                  // tell which step failed.
                  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                  __user_cap_data_struct caps[2] = {};
                  if (syscall(SYS_capget, &header, caps) != 0) {
                      return 10;
                  }
                  caps[0].effective &= ~(1u << CAP_SYS_RESOURCE);
                  if (syscall(SYS_capset, &header, caps) != 0) {
                      return 11;
                  }
                  const int before = OomScoreAdj();
                  WLIBCErrSet(0, nullptr, 0);
                  // The -900 request must leave oom_score_adj unchanged and report ERR_WRITE.
                  HASetPriority(getpriority(PRIO_PROCESS, 0), 16388, -900, -13);
                  if (OomScoreAdj() != before) {
                      return 12;
                  }
                  return WLIBCErrCodeGet() == ERR_WRITE ? 0 : 13;
              }),
              0);

    // Nothing read to restore: both refused before any write.
    EXPECT_EQ(testutil::RunInChild([] {
                  WLIBCErrSet(0, nullptr, 0);
                  HASetPriority(getpriority(PRIO_PROCESS, 0), 16388, HA_PRIORITY_UNREAD, HA_PRIORITY_UNREAD);
                  return WLIBCErrCodeGet() == ERR_WRITE ? 0 : 1;
              }),
              0);
}

} // namespace
