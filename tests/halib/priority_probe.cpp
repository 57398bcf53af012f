// Started by the priority tests under a chosen first argument. It says
// "ready" and waits for a line on its standard input (the test lays its
// fixtures meanwhile), then reports its nice value, I/O priority,
// oom_score_adj and oom_adj before, inside two nested brackets, between
// them and after, one line each:
// "<stage> <nice> <ioprio> <oom_score_adj> <oom_adj>" (-1: unreadable).
#include "halib.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

int ReadValue(const char *szPath)
{
    int value = -1;
    if (FILE *fp = std::fopen(szPath, "r"); fp != nullptr) {
        if (std::fscanf(fp, "%d", &value) != 1) {
            value = -1;
        }
        std::fclose(fp);
    }
    return value;
}

void Report(const char *stage)
{
    std::printf("%s %d %ld %d %d\n", stage, getpriority(PRIO_PROCESS, 0), syscall(SYS_ioprio_get, 1, getpid()),
                ReadValue("/proc/self/oom_score_adj"), ReadValue("/proc/self/oom_adj"));
}

} // namespace

int main()
{
    std::printf("ready\n");
    std::fflush(stdout);
    char go[8];
    if (std::fgets(go, sizeof go, stdin) == nullptr) {
        return 1;
    }
    Report("before");
    {
        HAPriorityBracket outer;
        Report("outer");
        {
            HAPriorityBracket inner;
            Report("inner");
        }
        Report("between");
    }
    Report("after");
    return 0;
}
