#include "exception_barrier.h"
#include "file_util.h"
#include "ha_log.h"
#include "halib/conf.h"
#include "halib/package.h"
#include "halib/state.h"
#include "halib/work_dir.h"
#include "shared_dir.h"

#include <fcntl.h>

#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The words are not split: each flag name counts wherever it occurs.
// "ONLINE" is not inside "OFFLINE", so the two stay apart.
constexpr std::array<std::pair<std::string_view, int>, 6> kFlagWords = {{
    {"UNCLEAN", HA_CRM_UNCLEAN},
    {"ONLINE", HA_CRM_ONLINE},
    {"OFFLINE", HA_CRM_OFFLINE},
    {"STANDBY", HA_CRM_STANDBY},
    {"ONFAIL", HA_CRM_ONFAIL},
    {"PENDING", HA_CRM_PENDING},
}};

int FlagsOfWords(std::string_view words)
{
    int flags = 0;
    for (const auto &[word, bit] : kFlagWords) {
        if (words.find(word) != std::string_view::npos) {
            flags |= bit;
        }
    }
    return flags;
}

// "<host>:<words>" per line; the host is taken exactly, blanks included,
// and a later line for the same host replaces the earlier one.
std::map<std::string, int> ReadNodeStatusFile()
{
    std::map<std::string, int> nodes;
    // What the package wrote, only: root's own regular file no one else may
    // write, in a work directory nobody else can add a name to, opened
    // without following a link or waiting on a FIFO. Anything else is no
    // file. stdio rather than a file stream: the streams' locale machinery
    // would be the largest part of the static updater.
    corv::UniqueFd fd;
    if (HAWorkDirIsRootOnly() == 1) {
        fd = corv::OpenRegularNoFollow(HA_NODE_STATUS_FILE, O_RDONLY, nullptr, corv::FileOwner::Root);
    }
    const corv::FilePtr in(fd.valid() ? fdopen(fd.get(), "r") : nullptr);
    if (in) {
        fd.release();
    } else {
        HA_ERROR("Failed to open " HA_NODE_STATUS_FILE ": %m");
        return nodes;
    }
    corv::LineReader reader(in.get());
    while (const char *read = reader.Next()) {
        std::string_view line(read, reader.Length());
        if (!line.empty() && line.back() == '\n') {
            line.remove_suffix(1);
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        nodes[std::string(line.substr(0, colon))] = FlagsOfWords(line.substr(colon + 1));
    }
    return nodes;
}

HANodeStatus StatusOfFlags(int flags)
{
    if ((flags & HA_CRM_ONFAIL) != 0) {
        return HA_NODE_STATUS_ERROR;
    }
    if ((flags & ~HA_CRM_UNCLEAN) == HA_CRM_OFFLINE) {
        return HA_NODE_STATUS_OFFLINE;
    }
    if ((flags & HA_CRM_OFFLINE) != 0) {
        return HA_NODE_STATUS_WARNING_OFFLINE;
    }
    if ((flags & HA_CRM_ONLINE) == 0) {
        return HA_NODE_STATUS_UNKNOWN;
    }
    return flags == HA_CRM_ONLINE ? HA_NODE_STATUS_ONLINE : HA_NODE_STATUS_WARNING_ONLINE;
}

} // namespace

int HAReadCrmNodeFlags(const char *szHost)
try {
    const std::map<std::string, int> nodes = ReadNodeStatusFile();
    if (szHost == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return 0;
    }
    const auto found = nodes.find(szHost);
    return found != nodes.end() ? found->second : 0;
} CORV_FAIL_ON_EXCEPTION(0)

HANodeStatus HAGetNodeStatus(HANodeType type)
{
    if (type == HA_NODE_NONE) {
        return HA_NODE_STATUS_UNKNOWN;
    }
    if (HAIsRunning() == 0 || HAIsClusterStackRunning() == 0) {
        return type == HA_NODE_LOCAL || type == HA_NODE_HOST0 ? HA_NODE_STATUS_STANDALONE : HA_NODE_STATUS_NONE;
    }

    char local[HA_HOSTNAME_SIZE] = {};
    if (HAGetLocalHostname(local) <= 0) {
        HA_ERROR("Failed to get host name");
        local[0] = '\0';
    }
    char host0[HA_HOSTNAME_SIZE] = {};
    char host1[HA_HOSTNAME_SIZE] = {};
    HAConfGet(HA_CONF_HOST0, 0, host0, sizeof host0);
    HAConfGet(HA_CONF_HOST1, 0, host1, sizeof host1);

    const char *host = nullptr;
    switch (type) {
    case HA_NODE_LOCAL:
    case HA_NODE_REMOTE: {
        const bool isHost0 = std::strcmp(local, host0) == 0;
        const bool isHost1 = !isHost0 && std::strcmp(local, host1) == 0;
        if (!isHost0 && !isHost1) {
            HA_INFO("Failed to check node %d", type);
            return HA_NODE_STATUS_UNKNOWN;
        }
        const bool wantHost0 = type == HA_NODE_LOCAL ? isHost0 : isHost1;
        host = wantHost0 ? host0 : host1;
        break;
    }
    case HA_NODE_HOST0:
        host = host0;
        break;
    case HA_NODE_HOST1:
        host = host1;
        break;
    default:
        return HA_NODE_STATUS_UNKNOWN;
    }
    if (host[0] == '\0') {
        return HA_NODE_STATUS_NONE;
    }
    const int flags = HAReadCrmNodeFlags(host);
    HA_INFO("node:%d. crmst:0x%x", type, flags);
    return StatusOfFlags(flags);
}

const char *HANodeStatusName(HANodeStatus status)
{
    static constexpr const char *kNames[] = {
        "unknown", "standalone", "none", "online", "warning_online", "warning_offline", "offline", "error",
    };
    if (status < 0 || static_cast<size_t>(status) >= std::size(kNames)) {
        return "unknown";
    }
    return kNames[status];
}
