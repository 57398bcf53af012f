// The throwaway appliance every test runs in.
//
// Each test binary re-executes itself inside a bubblewrap sandbox before any
// test runs: a fresh writable root with the host's /usr read-only, its own
// /proc, /dev, /tmp, /run and /var, and /proc/sys/kernel replaced by a
// writable directory. Code under test therefore uses the appliance's real
// absolute paths ("/etc.defaults/VERSION", "/tmp/update.progress",
// "/proc/sys/kernel/corv_serial", "/usr/corv/bin/...") and never reaches the
// host's. A test states the appliance it needs with the calls below.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace appliance {

// What a program other than a test binary may ask of its sandbox.
struct SandboxOptions {
    // Host directories bound writable where the sandbox shows them
    // (SandboxPathOf; each must exist), e.g. a fuzzer's corpus and the
    // directory its reproducers go to.
    std::vector<std::string> writableDirs = {};
    // Host files bound read-only where the sandbox shows them (missing ones
    // are left out), e.g. a reproducer to run again.
    std::vector<std::string> readableFiles = {};
    // Syslog messages are kept for SyslogMessages() and Reset(); a
    // long-running program that never reads them leaves the capture off,
    // so that it cannot grow without bound (messages are then dropped).
    bool captureSyslog = true;
};

// Called first in main(): outside the sandbox it hands this same binary and
// its arguments to the sandbox launcher, which builds the root, runs the
// binary inside it and leaves with its status; inside it returns.
void EnterSandbox(int argc, char **argv, const SandboxOptions &options = {});

// A test binary run by hand, with a filter or without: runs every selected
// test in a process and a sandbox of its own, as CTest does, since some
// state (board-flag caches, the lock table, the updater's settings) lives as
// long as the process. A repeat runs the selection that many times, each
// test alone. Returns the exit status, or -1 when the run is for this
// process to do: a listing, help, a single test, or a repeat without end.
int RunEachTestAlone(int argc, char **argv);

// True when the arguments ask only for the list of tests, which runs none
// and needs no sandbox.
bool OnlyListsTests(int argc, char **argv);

// True inside the sandbox.
bool InSandbox();

// Puts the appliance back to the state the sandbox started with: everything
// tests created outside the host's read-only trees is removed, replaced
// tools are restored, kernel files reset, the captured syslog emptied.
void Reset();

// Files and directories at their appliance paths; parents are created.
void WriteFile(const std::string &path, std::string_view content, mode_t mode = 0644);
std::string ReadFile(const std::string &path);
bool Exists(const std::string &path);
void MakeDir(const std::string &path, mode_t mode = 0755);
void Remove(const std::string &path);
// A file, link or whole directory copied as "cp -a" copies it (links stay
// links, modes are kept), without starting a program: a test that sets
// programs or patches aside for every run would otherwise pay a shell and
// a cp each time.
void CopyTree(const std::string &from, const std::string &to);

// A stand-in program at an appliance path (e.g. "/usr/bin/cksum" or
// "/usr/corv/bin/corvwebapi"): a shell script, replacing any host tool there.
void InstallTool(const std::string &path, std::string_view script);
// The same with an existing program (e.g. one built by this project).
void InstallToolFrom(const std::string &path, const std::string &program);

// A scripted stand-in at an appliance path (e.g. "/usr/sbin/crm_node"): each
// call is logged (see ToolCalls) and answered from the scenario. Installing
// again starts a fresh scenario and an empty log.
struct ToolAnswer {
    // The exit status; when unset, the script's if there is one, else 0.
    std::optional<int> status = {};
    // Written to standard output and error, each line with its newline.
    std::vector<std::string> out = {};
    std::vector<std::string> err = {};
    // Files written before the output, path -> content (parents are made).
    std::map<std::string, std::string> files = {};
    // Run last by /bin/sh -c with the call's argv as $0 $1 ...; it inherits
    // standard output and error, gets the recorded input on standard input
    // (when the scenario reads it), the call's number in $SCRIPTED_CALL and
    // the tool's state directory ("/sim/tools/<path>") in $SCRIPTED_STATE.
    std::string script = {};
};
struct ToolScenario {
    // Answers by call number, counted from 1 across every process.
    std::map<int, ToolAnswer> calls = {};
    // The answer to every call without one of its own.
    ToolAnswer otherwise = {};
    // Environment variables logged with each call.
    std::vector<std::string> env = {};
    // Each call reads its standard input to the end and logs it; only for
    // callers that close it (a pipe), or the tool would wait forever.
    bool readStdin = false;
};
void InstallScriptedTool(const std::string &path, const ToolScenario &scenario);

// The calls a scripted tool has answered so far, in order.
struct ToolCall {
    // argv[0] as the caller gave it, then the arguments.
    std::vector<std::string> argv;
    // The scenario's variables that were set, with their values.
    std::map<std::string, std::string> env;
    // Standard input, when the scenario reads it.
    std::string input;

    bool operator==(const ToolCall &) const = default;
};
std::vector<ToolCall> ToolCalls(const std::string &path);

// The appliance's clock: virtual and shared by every process of the sandbox.
// Waits through the platform layer (CORVPlatformSleep & co.) move it on at
// once; nothing else does. Reset() lets it start again at the real time of
// its next reading.
// Starts the clock at a time (seconds since the epoch), nothing waited yet.
void SetClock(time_t start);
// The same at a local date and time of day, "YYYY-MM-DD HH:MM:SS", read in
// the time zone the appliance's programs use (TZ, else /etc/localtime).
void SetClockLocal(const std::string &dateTime);
// The time zone of this process and the programs it starts, as a TZ value
// ("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"); Reset() puts the old one back.
void SetTimeZone(const std::string &tz);
// How long the appliance has waited since the clock started or was set.
std::chrono::nanoseconds ClockElapsed();
// Lets time pass as if the appliance had waited that long.
void AdvanceClock(std::chrono::nanoseconds by);

// "/proc/sys/kernel/<name>", as the appliance's kernel publishes it.
void SetKernelValue(const std::string &name, std::string_view value);

// The messages sent to syslog so far by this process and its children, in
// order, without the priority, time and identity header.
std::vector<std::string> SyslogMessages();
bool SyslogHas(std::string_view fragment);
// The severity (LOG_ERR, LOG_INFO, ...) of the first message holding the
// fragment, -1 when there is none.
int SyslogSeverityOf(std::string_view fragment);

// Runs a shell command inside the appliance; its standard output and error
// together, and its exit status (128 + the signal when killed).
struct CommandResult {
    std::string output;
    int status;
};
CommandResult RunCommand(const std::string &shellCommand);

// The command prefix that runs a program built by this project: empty on the
// host's own processor, the user-mode emulator for a cross build.
std::vector<std::string> ProgramPrefix();

// The build and source trees. Inside the sandbox they are bound read-only
// at fixed places ("/.host-build", "/.host-source") wherever the clone lies
// on the host, so that no test's mount over "/tmp", "/var", "/volume1", ...
// hides them; outside, their host paths.
std::string BuildDir();
std::string SourceDir();

// A file of the build or source tree named by its host path, as CMake gives
// it (a program the build made), where this process reaches it.
std::string TreeFile(const std::string &hostPath);

// Where the sandbox shows a host path, from inside or outside: a path in
// one of the trees at the tree's place inside, any other where it is (a
// fuzz target's reproducer directory, given to the launcher to bind).
std::string SandboxPathOf(const std::string &hostPath);

// Base for tests that need a clean appliance each: resets before every test.
class ApplianceTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
};

} // namespace appliance
