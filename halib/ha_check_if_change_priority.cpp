#include "file_util.h"
#include "ha_log.h"
#include "halib/priority.h"
#include "halib/state.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The storage web-API workers, by the start of their first argument.
constexpr std::string_view kWorkerNames[] = {"corvscgi_CORV.Storage.CGI.", "corvscgi_CORV.Core.Storage."};

} // namespace

int HAShouldChangePriority(void)
{
    if (HAIsRunning() == 0) {
        return 0;
    }
    char path[64] = {};
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(getpid()));
    char cmdline[1024];
    switch (corv::ReadFirstLine(path, cmdline, sizeof cmdline, corv::LineEnd::kKeep)) {
    case corv::LineRead::kNoFile:
        HA_ERROR("Failed to open %s", path);
        return 0;
    case corv::LineRead::kNoLine:
        HA_ERROR("Failed to get cmdline");
        return 0;
    case corv::LineRead::kOk:
        break;
    }
    // The arguments are NUL-separated: the comparison stays within the first.
    for (std::string_view name : kWorkerNames) {
        if (std::strncmp(cmdline, name.data(), name.size()) == 0) {
            return 1;
        }
    }
    return 0;
}
