// Entering the throwaway appliance (the launcher, sandbox_launcher.cpp,
// builds its root and starts bubblewrap), and runs of a test binary that
// keep every test in an appliance and a process of its own.
#include "appliance.h"
#include "sandbox_internal.h"
#include "shell_command.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace appliance {
namespace {

// The launcher sets this variable to "1" inside bubblewrap; InSandbox accepts only exactly "1", so
// any other value counts as outside.
constexpr const char *kSandboxMarker = "APPLIANCE_SANDBOX";

std::string SelfPath()
{
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so one byte of the buffer is kept back for the one set
    // below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) {
        Fatal("readlink /proc/self/exe");
    }
    buf[n] = '\0';
    return buf;
}

// The command that runs this program inside a fresh appliance: the
// launcher builds the root, and the program (behind the emulator in a cross
// build) runs in it.
std::vector<std::string> InSandboxCommand(const SandboxOptions &options = {})
{
    // Used as argv[0] for execv in EnterSandbox, so it is a path and not looked up on PATH;
    // RunAndWait looks it up with execvp.
    std::vector<std::string> command = {APPLIANCE_SANDBOX_LAUNCHER};
    for (const auto &dir : options.writableDirs) {
        command.insert(command.end(), {"--writable", dir});
    }
    for (const auto &file : options.readableFiles) {
        command.insert(command.end(), {"--readable", file});
    }
    // Everything after "--" is the program and its arguments, which the launcher rewrites to their
    // places inside; SelfPath below is a host path.
    command.push_back("--");
    for (const auto &part : ProgramPrefix()) {
        command.push_back(part);
    }
    command.push_back(SelfPath());
    return command;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a prefix longer than the text just compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// A gtest flag's value as gtest reads it: "--gtest_<name>=<value>", or the
// bare flag for a boolean.
std::optional<std::string> FlagValue(std::string_view arg, std::string_view name)
{
    // For name "repeat": "--gtest_repeat=3" gives "3", "--gtest_repeat" gives "", and
    // "--gtest_repeater=1" gives nullopt, because "=" must follow the name at once.
    const std::string flag = "--gtest_" + std::string(name);
    if (arg == flag) {
        return "";
    }
    if (StartsWith(arg, flag + "=")) {
        return std::string(arg.substr(flag.size() + 1));
    }
    return std::nullopt;
}

bool BooleanFlag(const std::optional<std::string> &value)
{
    // An absent flag is false, and a bare flag (empty value) is true; only "0", "f" and "F" turn a
    // given value false.
    return value && *value != "0" && *value != "f" && *value != "F";
}

// The full names of the tests the filter selects, in gtest's order; the
// listing runs no test, so it needs no appliance.
std::optional<std::vector<std::string>> ListTests(const std::string &filterArg, bool alsoDisabled)
{
    std::string listCommand;
    for (const auto &part : ProgramPrefix()) {
        // popen goes through the shell, so each part is quoted.
        listCommand += corv::ShellQuote(part) + " ";
    }
    listCommand += corv::ShellQuote(SelfPath()) + " --gtest_list_tests";
    if (!filterArg.empty()) {
        listCommand += " " + corv::ShellQuote(filterArg);
    }
    FILE *listing = popen(listCommand.c_str(), "r");
    if (listing == nullptr) {
        Fatal("list tests");
    }
    std::vector<std::string> tests;
    std::string suite;
    char line[1024];
    while (fgets(line, sizeof line, listing) != nullptr) {
        std::string text(line);
        // gtest lists a suite at column 0 (keeping its trailing "."), and its tests indented
        // below, each possibly followed by a "#" note on its parameter; cutting at "#" and
        // trimming spaces leaves "Suite." or "  Name", so suite + name is the full "Suite.Name".
        text = text.substr(0, text.find_first_of("#\n"));
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        if (text.empty()) {
            continue;
        }
        if (text[0] != ' ') {
            suite = text;
            continue;
        }
        const std::string name = text.substr(text.find_first_not_of(' '));
        // Listed, but gtest runs them only when asked to.
        const bool disabled = StartsWith(suite, "DISABLED_") || suite.find("/DISABLED_") != std::string::npos ||
                              StartsWith(name, "DISABLED_");
        // gtest has already applied the filter, but it still lists disabled tests.
        if (!disabled || alsoDisabled) {
            tests.push_back(suite + name);
        }
    }
    // A nonzero status from the listing run yields nullopt, which the caller reports as a failure.
    if (pclose(listing) != 0) {
        return std::nullopt;
    }
    return tests;
}

} // namespace

bool OnlyListsTests(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (BooleanFlag(FlagValue(argv[i], "list_tests"))) {
            return true;
        }
    }
    return false;
}

// -1 means the caller should run the tests in this process as usual; otherwise the result is the
// exit code, 0 when every run passed.
int RunEachTestAlone(int argc, char **argv)
{
    std::string filterArg;
    long repeat = 1;
    bool failFast = false;
    bool alsoDisabled = false;
    std::vector<std::string> passOn;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (BooleanFlag(FlagValue(arg, "list_tests")) || FlagValue(arg, "help") || arg == "--help" || arg == "-h" ||
            arg == "-?") {
            return -1;
        }
        if (FlagValue(arg, "filter")) {
            // The whole "--gtest_filter=..." argument is kept for the listing and not passed on,
            // since each run gets a filter naming one test.
            filterArg = arg;
            continue;
        }
        if (auto value = FlagValue(arg, "repeat")) {
            // A value strtol cannot read becomes 0, so no round runs and the result is "0 passed,
            // 0 failed" with exit code 0.
            repeat = std::strtol(value->c_str(), nullptr, 10);
            if (repeat < 0) {
                // Forever: in one process, until interrupted.
                return -1;
            }
            continue;
        }
        // fail_fast and also_run_disabled_tests do not skip the push below, so each child run gets
        // them as well.
        if (auto value = FlagValue(arg, "fail_fast")) {
            failFast = BooleanFlag(value);
        }
        if (auto value = FlagValue(arg, "also_run_disabled_tests")) {
            alsoDisabled = BooleanFlag(value);
        }
        passOn.emplace_back(arg);
    }

    const auto tests = ListTests(filterArg, alsoDisabled);
    if (!tests) {
        fprintf(stderr, "appliance sandbox: listing the tests failed\n");
        return 1;
    }
    // With zero or one selected test and a single round, gtest in this process reports as it
    // would.
    if (tests->size() <= 1 && repeat == 1) {
        // Nothing to keep apart: the one test runs in this process's sandbox.
        return -1;
    }

    std::vector<std::string> failed;
    size_t runs = 0;
    // failFast ends the current round through the break below and keeps the next round from
    // starting.
    for (long round = 0; round < repeat && !(failFast && !failed.empty()); ++round) {
        for (const auto &test : *tests) {
            // Default options: each test gets a fresh appliance with no extra writable directories
            // or readable files.
            std::vector<std::string> command = InSandboxCommand();
            command.push_back("--gtest_filter=" + test);
            command.insert(command.end(), passOn.begin(), passOn.end());
            ++runs;
            // Any nonzero status counts as a failure: a failing test, a crash (128 + signal), or
            // the launcher's own 125 or 127.
            if (RunAndWait(command) != 0) {
                failed.push_back(test);
                if (failFast) {
                    break;
                }
            }
        }
    }
    for (const auto &test : failed) {
        printf("failed: %s\n", test.c_str());
    }
    // runs counts each attempt, so 3 tests over 2 rounds make 6 runs, and a test failing in both
    // rounds is listed twice.
    printf("%zu passed, %zu failed\n", runs - failed.size(), failed.size());
    return failed.empty() ? 0 : 1;
}

bool InSandbox()
{
    const char *marker = getenv(kSandboxMarker);
    return marker != nullptr && strcmp(marker, "1") == 0;
}

std::string SandboxPathOf(const std::string &hostPath)
{
    return PlaceInside(hostPath, APPLIANCE_BUILD_DIR, APPLIANCE_SOURCE_DIR);
}

std::string TreeFile(const std::string &hostPath)
{
    // Outside the sandbox the host paths are real; inside, the trees are shown only at their fixed
    // places.
    return InSandbox() ? SandboxPathOf(hostPath) : hostPath;
}

std::string BuildDir()
{
    return TreeFile(APPLIANCE_BUILD_DIR);
}

std::string SourceDir()
{
    return TreeFile(APPLIANCE_SOURCE_DIR);
}

std::vector<std::string> ProgramPrefix()
{
    std::string emulator = APPLIANCE_EMULATOR;
    // An empty emulator means a native build, where the program runs directly.
    if (emulator.empty()) {
        return {};
    }
    return {emulator};
}

void EnterSandbox(int argc, char **argv, const SandboxOptions &options)
{
    // The program runs this twice: outside, it execs the launcher, which starts it again inside,
    // where this branch prepares the appliance.
    if (InSandbox()) {
        StartInside(options.captureSyslog);
        return;
    }

    std::vector<std::string> command = InSandboxCommand(options);
    for (int i = 1; i < argc; ++i) {
        // The arguments follow the program, so the launcher can rewrite those naming files of the
        // trees.
        command.emplace_back(argv[i]);
    }
    std::vector<char *> args;
    for (auto &arg : command) {
        // The strings in command stay alive until execv, which never returns on success.
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    // Output still buffered in stdio would be lost when execv replaces the process image.
    fflush(nullptr);
    execv(args[0], args.data());
    Fatal(std::string("cannot run ") + args[0]);
}

} // namespace appliance
