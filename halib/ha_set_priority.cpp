#include "corv_conventions.h"
#include "halib/priority.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr unsigned int kIoprioClassShift = 13;
constexpr unsigned int kIoprioClassBestEffort = 2;

// The kernel refuses a value it does not allow at the write itself, not at
// the open: only a complete write counts.
bool WriteOomValue(const char *szPath, int value)
{
    corv::UniqueFd fd(open(szPath, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%d\n", value);
    return len > 0 && write(fd.get(), text, static_cast<size_t>(len)) == len;
}

} // namespace

void HASetPriority(int nice, unsigned int ioPriority, int oomScoreAdj, int oomAdj)
{
    setpriority(PRIO_PROCESS, 0, nice);
    // Class 0 (none) would leave the level without effect.
    if (ioPriority < (1u << kIoprioClassShift)) {
        ioPriority |= kIoprioClassBestEffort << kIoprioClassShift;
    }
    syscall(SYS_ioprio_set, kIoprioWhoProcess, getpid(), ioPriority);

    if (oomScoreAdj == HA_PRIORITY_UNREAD) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
    } else if (WriteOomValue("/proc/self/oom_score_adj", oomScoreAdj)) {
        return;
    }
    if (oomAdj == HA_PRIORITY_UNREAD) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        CORV_ERR_SET(ERR_WRITE);
        return;
    }
    if (!WriteOomValue("/proc/self/oom_adj", oomAdj)) {
        CORV_ERR_SET(ERR_WRITE);
    }
}
