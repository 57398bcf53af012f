#include "corelib/proc.h"
#include "corv_conventions.h"
#include "hwlib/system.h"

#include <cstddef>

namespace {
constexpr const char *kDumpTool = "/usr/corv/sbin/corv_system_dump";
}

int CORVSysStatusDump(void)
{
    // Whatever the tool reports, it ran: only a failure to start it counts.
    int result = WLIBCExecl(kDumpTool, PROC_FORK_DEFAULT, "DState", nullptr);
    if (result < 0) {
        CORV_LOG("WLIBCExecl(%s) failed", kDumpTool);
        return result;
    }
    return 0;
}
