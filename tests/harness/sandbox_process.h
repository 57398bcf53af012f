// What the sandbox launcher and the harness inside the sandbox both need:
// giving up with the reason, and running a program to its end. Header-only,
// because the launcher is built on its own for the build machine.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace appliance {

[[noreturn]] inline void Fatal(const std::string &what)
{
    fprintf(stderr, "appliance sandbox: %s: %s\n", what.c_str(), strerror(errno));
    _exit(125);
}

// Runs a program (looked up on PATH) with these arguments and waits: its
// exit status, or 128 + the signal that ended it.
inline int RunAndWait(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) {
        Fatal("fork");
    }
    if (child == 0) {
        execvp(args[0], args.data());
        fprintf(stderr, "appliance sandbox: cannot run %s: %s (run scripts/setup)\n", args[0], strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            Fatal("waitpid");
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

} // namespace appliance
