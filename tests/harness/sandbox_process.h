// What the sandbox launcher and the harness inside the sandbox both need:
// where the trees are inside, giving up with the reason, and running a
// program to its end. Header-only,
// because the launcher is built on its own for the build machine.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace appliance {

// Where the sandbox shows the host's build and source trees (read-only),
// wherever the clone lies on the host: a test mounts its own file systems
// over "/tmp", "/var", "/volume1" and the like, and a tree at its host path
// below one of them would vanish, programs and all.
inline constexpr const char *kBuildTreeInside = "/.host-build";
inline constexpr const char *kSourceTreeInside = "/.host-source";

// Where the sandbox shows a host path: a path in the build or source tree
// (the more specific of the two when one lies in the other) at that tree's
// place inside; any other path where it is.
inline std::string PlaceInside(const std::string &path, std::string_view buildTree, std::string_view sourceTree)
{
    auto below = [&](std::string_view tree) {
        return path.compare(0, tree.size(), tree) == 0 && (path.size() == tree.size() || path[tree.size()] == '/');
    };
    const bool inBuild = below(buildTree);
    const bool inSource = below(sourceTree);
    if (!inBuild && !inSource) {
        return path;
    }
    const bool build = inBuild && (!inSource || buildTree.size() >= sourceTree.size());
    return (build ? kBuildTreeInside : kSourceTreeInside) + path.substr((build ? buildTree : sourceTree).size());
}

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
