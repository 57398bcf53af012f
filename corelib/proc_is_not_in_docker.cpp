/*
 * Returns 1 when the first line of /proc/<pid>/cgroup does not contain "docker", and 0 when it
 * does or when the file cannot be opened or read.
 */
#include "malloc_ptr.h"
#include "corelib/proc.h"

#include <cstdio>
#include <cstring>
#include <memory>

int WLIBCProcIsNotInDocker(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cgroup", static_cast<int>(pid));
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path, "r"), &fclose);
    if (!file) {
        return 0;
    }
    char *line = nullptr;
    size_t cbLine = 0;
    const ssize_t got = getline(&line, &cbLine, file.get());
    // getline may allocate even when it fails, so the buffer is owned before got is checked.
    corv::MallocPtr<char> owned(line);
    if (got < 0) {
        return 0;
    }
    return strstr(line, "docker") == nullptr ? 1 : 0;
}
