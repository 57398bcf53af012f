#include "corelib/keyvalue.h"
#include "corelib/proc.h"
#include "file_util.h"
#include "ha_log.h"
#include "halib/conf.h"
#include "halib/package.h"
#include "shared_dir.h"
#include "halib/priority.h"
#include "halib/state.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

namespace {

int YesInConf(const char *szConf, const char *szKey)
{
    return WLIBCFileCheckKeyValue(szConf, szKey, "yes", 0) == 1 ? 1 : 0;
}

// The saved name's line end is not part of the name: with it, the name
// would never equal the configured host and both nodes would take
// themselves for host1.
void DropLineEnd(char *szLine)
{
    szLine[std::strcspn(szLine, "\r\n")] = '\0';
}

// The name this node saved for itself, as the package wrote it: root's own
// regular file that no one else may write, opened without following a link
// or waiting on a FIFO. Anything else at the name ("/tmp" is open to every
// account) is no file: another account's name would make this node take the
// peer's name and report the peer's status as its own.
corv::FilePtr OpenSavedHostname(const char *szPath)
{
    corv::UniqueFd fd = corv::OpenRegularNoFollow(szPath, O_RDONLY, nullptr, corv::FileOwner::Root);
    corv::FilePtr saved(fd.valid() ? fdopen(fd.get(), "r") : nullptr);
    if (saved) {
        fd.release();
    }
    return saved;
}

} // namespace

int HAIsRunning(void)
{
    // The flags lie in the shared "/tmp": only root's own count, anything
    // another account put there is no flag.
    if (corv::IsRootFlag(HA_RUNNING_FLAG)) {
        return 1;
    }
    if (corv::IsRootFlag(HA_NOT_RUNNING_FLAG)) {
        return 0;
    }
    if (YesInConf(HA_BOARD_CONF, HA_BOARD_SUPPORT_KEY) && YesInConf(HA_SYSTEM_CONF, HA_SYSTEM_RUN_KEY)) {
        return 1;
    }
    // Only the "no" is remembered; the package owns the positive flag. It is
    // made root's own, whatever the umask: a flag others could write could
    // not be told from their own. A failure is only a lost cache.
    corv::MakeRootFlag(HA_NOT_RUNNING_FLAG);
    return 0;
}

int HAIsRunningAlias(void)
{
    return HAIsRunning();
}

int HAQueryFalse(void)
{
    return 0;
}

int HAIsActiveRole(void)
{
    return HAIsRunning() == 1 && corv::IsRootFlag(HA_ROLE_ACTIVE_FLAG) ? 1 : 0;
}

int HAIsCorosyncRunning(void)
{
    return WLIBCProcIsAliveByPidFile(HA_COROSYNC_PID_FILE) == 1 ? 1 : 0;
}

int HAIsPacemakerRunning(void)
{
    return WLIBCProcIsAliveByPidFile(HA_PACEMAKER_PID_FILE) == 1 ? 1 : 0;
}

int HAIsClusterStackRunning(void)
{
    const int corosync = HAIsCorosyncRunning();
    const int pacemaker = HAIsPacemakerRunning();
    if (corosync != pacemaker) {
        HA_ERROR("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    }
    return corosync == 1 && pacemaker == 1 ? 1 : 0;
}

HAClusterState HAGetClusterState(void)
{
    if (HAIsRunning() == 0 || HAIsClusterStackRunning() == 0) {
        return HA_CLUSTER_NOT_CLUSTERED;
    }
    const HANodeStatus s0 = HAGetNodeStatus(HA_NODE_HOST0);
    const HANodeStatus s1 = HAGetNodeStatus(HA_NODE_HOST1);
    auto either = [&](HANodeStatus status) { return s0 == status || s1 == status; };
    if (either(HA_NODE_STATUS_STANDALONE)) {
        return HA_CLUSTER_NOT_CLUSTERED;
    }
    if (s0 == HA_NODE_STATUS_ONLINE && s1 == HA_NODE_STATUS_ONLINE) {
        return HA_CLUSTER_BOTH_ONLINE;
    }
    if (either(HA_NODE_STATUS_ERROR)) {
        return HA_CLUSTER_HOST_ERROR;
    }
    if ((s0 == HA_NODE_STATUS_ONLINE && s1 == HA_NODE_STATUS_NONE) ||
        (s0 == HA_NODE_STATUS_NONE && s1 == HA_NODE_STATUS_ONLINE)) {
        return HA_CLUSTER_PEER_ABSENT;
    }
    return HA_CLUSTER_OTHER;
}

int HAHasPassiveNode(void)
{
    switch (HAGetClusterState()) {
    case HA_CLUSTER_BOTH_ONLINE:
    case HA_CLUSTER_OTHER:
        return 1;
    case HA_CLUSTER_PEER_ABSENT:
        return 0;
    default:
        return -1;
    }
}

int HAGetHostDirection(void)
{
    HAPriorityBracket bracket;
    char host0[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof host0) != 0) {
        HA_ERROR("Failed to get conf %s", "host0");
        return -1;
    }
    char local[HA_HOSTNAME_SIZE] = {};
    if (HAGetLocalHostname(local) <= 0) {
        HA_ERROR("Failed to get host name");
        return -1;
    }
    return std::strcmp(host0, local) == 0 ? 0 : 1;
}

int HAGetLocalHostname(char *szHostname)
{
    if (szHostname == nullptr) {
        HA_ERROR("Bad parameter.");
        return -1;
    }
    corv::FilePtr saved = OpenSavedHostname(HA_SAVED_HOSTNAME_FILE);
    if (!saved) {
        saved = OpenSavedHostname(HA_SAVED_HOSTNAME_FALLBACK);
    }
    if (saved) {
        char line[HA_HOSTNAME_SIZE];
        const bool read = corv::ReadFirstLine(saved.get(), line, sizeof line, corv::LineEnd::kKeep);
        saved.reset();
        if (read) {
            DropLineEnd(line);
        }
        if (line[0] != '\0') {
            std::snprintf(szHostname, HA_HOSTNAME_SIZE, "%s", line);
            return 1;
        }
    }
    const int result = HANetLnxGetHostname(szHostname);
    if (result == 1) {
        return 1;
    }
    HA_ERROR("Failed to get hostname.[0x%04X %s:%d]", WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
             WLIBCErrLineGet());
    return result;
}
