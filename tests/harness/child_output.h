// Running part of a test in a forked child, for what must not change the
// test process itself (its user and group ids, say).
#pragma once

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace appliance {

// Runs body in a child and returns the text it returned.
inline std::string OutputOfChild(const std::function<std::string()> &body)
{
    int out[2];
    if (pipe(out) != 0) {
        return "pipe failed";
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        std::string result = body();
        (void)!write(out[1], result.data(), result.size());
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        result.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

} // namespace appliance
