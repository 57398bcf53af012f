/*
 * Reads this process's nice value, I/O priority and out-of-memory adjustment into the four
 * outputs. It returns 1, or 0 with an error code when an output is null or neither adjustment file
 * can be read.
 */
#include "corv_conventions.h"
#include "halib/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kIoprioWhoProcess = 1;

bool ReadOomValue(const char *szPath, int *pValue)
{
    FILE *fp = std::fopen(szPath, "r");
    if (fp == nullptr) {
        return false;
    }
    const bool read = std::fscanf(fp, "%d", pValue) == 1;
    std::fclose(fp);
    return read;
}

} // namespace

int HAGetPriority(int *pNice, int *pIoPriority, int *pOomScoreAdj, int *pOomAdj)
{
    if (pNice == nullptr || pIoPriority == nullptr || pOomScoreAdj == nullptr || pOomAdj == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    *pNice = getpriority(PRIO_PROCESS, 0);
    // The machine's own call number: other numbers are other calls.
    *pIoPriority = static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, getpid()));
    // Only one adjustment output is filled: oom_score_adj is tried first and oom_adj only when it
    // fails, so the other output keeps the caller's value.
    if (ReadOomValue("/proc/self/oom_score_adj", pOomScoreAdj)) {
        return 1;
    }
    if (ReadOomValue("/proc/self/oom_adj", pOomAdj)) {
        return 1;
    }
    CORV_ERR_SET(ERR_READ);
    return 0;
}
