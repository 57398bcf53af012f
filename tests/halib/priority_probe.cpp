// Started by the priority tests under a chosen first argument: reports its
// nice value, I/O priority and oom_score_adj before, inside two nested
// brackets, between them and after, one line each:
// "<stage> <nice> <ioprio> <oom_score_adj>".
#include "halib.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

void Report(const char *stage)
{
    int score = -1;
    if (FILE *fp = std::fopen("/proc/self/oom_score_adj", "r"); fp != nullptr) {
        if (std::fscanf(fp, "%d", &score) != 1) {
            score = -1;
        }
        std::fclose(fp);
    }
    std::printf("%s %d %ld %d\n", stage, getpriority(PRIO_PROCESS, 0), syscall(SYS_ioprio_get, 1, getpid()),
                score);
}

} // namespace

int main()
{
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
