#include "appliance.h"
#include "corv_platform.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

using ScriptedTool = appliance::ApplianceTest;

// Call 2 has its own status, stdout and stderr, and calls 1, 3 and 4 fall back to otherwise. Only
// variables named in env are logged, and only when set: call 1 sets OCF_ROOT, HA_UNSET is never
// set, so no call logs it.
TEST_F(ScriptedTool, AnswersEachCallByItsNumberAndLogsIt)
{
    // Installed through the merged-/usr link: both names are one tool.
    appliance::InstallScriptedTool("/sbin/crm_node", {
                                                         .calls = {{2, {.status = 3, .out = {"second"}, .err = {"oops"}}}},
                                                         .otherwise = {.out = {"node1", "node2"}},
                                                         .env = {"OCF_ROOT", "HA_UNSET"},
                                                     });
    // The expected output holds stdout followed by stderr, as call 2's "second\noops\n" shows.
    struct Step {
        std::string command;
        std::string output;
        int status;
    } steps[] = {
        {"OCF_ROOT=/usr/lib/ocf /sbin/crm_node -l 'two words'", "node1\nnode2\n", 0},
        {"/usr/sbin/crm_node \"$(printf 'a\\nb')\" ''", "second\noops\n", 3},
        {"/sbin/crm_node", "node1\nnode2\n", 0},
    };
    // Each command runs through a shell, so the quoting in the commands must come out as the argv
    // checked below, e.g. 'two words' as one argument and '' as an empty one.
    for (const auto &step : steps) {
        auto result = appliance::RunCommand(step.command);
        EXPECT_EQ(result.output, step.output) << step.command;
        EXPECT_EQ(result.status, step.status) << step.command;
    }
    // Started directly, without a shell: also from a program under the
    // emulator, since the tool is built for the machine itself.
    pid_t child = fork();
    // The child passes "crm_node", not the path, as argv[0], and the log records that. Exit 126
    // only happens if execl itself fails, which then fails the status check below.
    if (child == 0) {
        execl("/usr/sbin/crm_node", "crm_node", "--quorum", static_cast<char *>(nullptr));
        _exit(126);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Three shell calls plus the direct exec make four.
    const auto calls = appliance::ToolCalls("/usr/sbin/crm_node");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].argv, (Strings{"/sbin/crm_node", "-l", "two words"}));
    EXPECT_EQ(calls[0].env, (std::map<std::string, std::string>{{"OCF_ROOT", "/usr/lib/ocf"}}));
    EXPECT_EQ(calls[1].argv, (Strings{"/usr/sbin/crm_node", "a\nb", ""}));
    EXPECT_TRUE(calls[1].env.empty());
    EXPECT_EQ(calls[2].argv, (Strings{"/sbin/crm_node"}));
    EXPECT_EQ(calls[3].argv, (Strings{"crm_node", "--quorum"}));
    // The log is the same list whichever of the two names it is read by.
    EXPECT_EQ(calls, appliance::ToolCalls("/sbin/crm_node"));

    // Installing again starts over.
    appliance::InstallScriptedTool("/sbin/crm_node", {});
    // The empty scenario has no output and no status of its own, so the call prints nothing.
    EXPECT_TRUE(appliance::ToolCalls("/sbin/crm_node").empty());
    EXPECT_EQ(appliance::RunCommand("/sbin/crm_node -l").output, "");
}

// Call 2 sets status 0 and runs a script that exits 9. Every other call prints "<cib/>", writes
// two files and runs a script that reads one stdin line. readStdin makes each call's input part of
// the log.
TEST_F(ScriptedTool, WritesFilesAndRunsAScriptOnItsInput)
{
    appliance::InstallScriptedTool(
        "/usr/bin/cibadmin",
        {
            .calls = {{2, {.status = 0, .script = "exit 9"}}},
            .otherwise = {.out = {"<cib/>"},
                          .files = {{"/var/lib/cluster/state", "standby\n"}, {"/tmp/empty", ""}},
                          .script = "read line; echo \"$0 $1 call $SCRIPTED_CALL read $line\" >&2; "
                                    "echo \"$line\" >> \"$SCRIPTED_STATE/seen\"; exit 4"},
            .readStdin = true,
        });
    auto first = appliance::RunCommand("printf '<node/>\\n' | /usr/bin/cibadmin --modify");
    // In the script, $0 is the tool path, $1 the first argument and SCRIPTED_CALL the call number
    // (1 here). Its echo to stderr follows the fixed output line.
    EXPECT_EQ(first.output, "<cib/>\n/usr/bin/cibadmin --modify call 1 read <node/>\n");
    EXPECT_EQ(first.status, 4) << "without a status of its own, the script's";
    EXPECT_EQ(appliance::ReadFile("/var/lib/cluster/state"), "standby\n");
    EXPECT_EQ(appliance::ReadFile("/tmp/empty"), "");

    // This is call 2: its script exits 9, but the status it was given is reported instead.
    EXPECT_EQ(appliance::RunCommand("/usr/bin/cibadmin </dev/null").status, 0) << "the answer's own status wins";
    EXPECT_EQ(appliance::RunCommand("echo again | /usr/bin/cibadmin").status, 4);
    // SCRIPTED_STATE is the tool's own directory under /sim/tools. Only calls 1 and 3 ran the
    // appending script, so call 2 leaves no line.
    EXPECT_EQ(appliance::ReadFile("/sim/tools/usr/bin/cibadmin/seen"), "<node/>\nagain\n");

    const auto calls = appliance::ToolCalls("/usr/bin/cibadmin");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].input, "<node/>\n");
    // Input from /dev/null is logged as an empty string.
    EXPECT_EQ(calls[1].input, "");
    EXPECT_EQ(calls[2].input, "again\n");
}

// What the cluster library does while it waits for a node: ask the tool,
// wait a second, ask again.
TEST_F(ScriptedTool, DrivesAPollingLoopByCallNumber)
{
    // The test expects CORVPlatformSleep to advance this clock, so ClockElapsed counts the sleeps:
    // three sleeps, 3s.
    appliance::SetClock(1700000000);
    const appliance::ToolAnswer pending = {.out = {"pending"}};
    appliance::InstallScriptedTool("/usr/sbin/crm_mon", {
                                                            .calls = {{1, pending}, {2, pending}, {3, pending}},
                                                            .otherwise = {.out = {"online"}},
                                                        });
    // Calls 1 to 3 answer "pending" and call 4 answers "online", so round 4 breaks before a fourth
    // sleep. rounds > 10 stops the loop if the answer never changes.
    int rounds = 0;
    for (;;) {
        ++rounds;
        FILE *tool = popen("/usr/sbin/crm_mon -1", "r");
        ASSERT_NE(tool, nullptr);
        char line[64] = {};
        // Only the first output line is read into a buffer of 64 bytes.
        const bool answered = fgets(line, sizeof line, tool) != nullptr;
        // pclose returns the tool's wait status, which is 0 because no answer here sets a status.
        ASSERT_EQ(pclose(tool), 0);
        if (!answered || std::string(line) == "online\n" || rounds > 10) {
            break;
        }
        CORVPlatformSleep(1);
    }
    EXPECT_EQ(rounds, 4);
    EXPECT_EQ(appliance::ClockElapsed(), 3s);
    EXPECT_EQ(appliance::ToolCalls("/usr/sbin/crm_mon").size(), 4u);
}

// Twelve background calls run at once, and each must get its own number, so exactly one of them is
// call 5.
TEST_F(ScriptedTool, CallsFromManyProcessesAtOnceGetOneNumberEach)
{
    appliance::InstallScriptedTool("/usr/bin/corvtool", {
                                                            .calls = {{5, {.out = {"fifth"}}}},
                                                            .otherwise = {.out = {"other"}},
                                                        });
    auto result = appliance::RunCommand("for i in 1 2 3 4 5 6 7 8 9 10 11 12; do /usr/bin/corvtool $i & done; wait");
    EXPECT_EQ(result.status, 0);
    size_t fifth = 0;
    // Counts every occurrence of "fifth" in the combined output of all twelve calls.
    for (size_t at = result.output.find("fifth"); at != std::string::npos; at = result.output.find("fifth", at + 1)) {
        ++fifth;
    }
    EXPECT_EQ(fifth, 1u) << result.output;

    const auto calls = appliance::ToolCalls("/usr/bin/corvtool");
    ASSERT_EQ(calls.size(), 12u);
    std::set<std::string> seen;
    for (const auto &call : calls) {
        // Each call's argv[1] is its loop value, so twelve distinct values mean that no call was
        // lost, merged or logged twice.
        ASSERT_EQ(call.argv.size(), 2u);
        seen.insert(call.argv[1]);
    }
    EXPECT_EQ(seen.size(), 12u) << "every call logged whole, once";
}

} // namespace
