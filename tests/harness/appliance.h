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

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace appliance {

// Called first in main(): outside the sandbox it builds the root, runs this
// same binary inside it and exits with its status; inside it returns.
void EnterSandbox(int argc, char **argv);

// A test binary run by hand, without a filter: runs every test in a process
// and a sandbox of its own, as CTest does, since some state (board-flag
// caches, the lock table) lives as long as the process. Returns the exit
// status, or -1 when the run asked for something else (a filter, a listing).
int RunEachTestAlone(int argc, char **argv);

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

// A stand-in program at an appliance path (e.g. "/usr/bin/cksum" or
// "/usr/corv/bin/corvwebapi"): a shell script, replacing any host tool there.
void InstallTool(const std::string &path, std::string_view script);
// The same with an existing program (e.g. one built by this project).
void InstallToolFrom(const std::string &path, const std::string &program);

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

// The build and source trees, bound read-only at their own paths.
std::string BuildDir();
std::string SourceDir();

// Base for tests that need a clean appliance each: resets before every test.
class ApplianceTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
};

} // namespace appliance
