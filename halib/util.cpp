/*
 * Answers the HA package's questions about the local cluster: syslog logging, bounded formatting,
 * binding and unbinding progress, line files, enabled interfaces, interface names, the process
 * environment, sync log paths and how far a node's sync has got. Progress lives as KEY="value"
 * lines in HA_STATUS_FILE; SetProgress writes it and ReadProgress reads it, both for the progress
 * getters and for HAIsPassiveBinding. HAGetNodeSyncStatus sits on top of the rest: it checks that
 * the package is running, then safe mode, then node status, and only then the node's resources.
 */
#include "atomic_rewrite.h"
#include "corelib/error.h"
#include "corelib/keyvalue.h"
#include "corelib/strutil.h"
#include "corv_conventions.h"
#include "crm_resources.h"
#include "exception_barrier.h"
#include "file_util.h"
#include "ha_log.h"
#include "halib/conf.h"
#include "halib/crm.h"
#include "halib/log.h"
#include "halib/package.h"
#include "shared_dir.h"
#include "halib/priority.h"
#include "halib/state.h"
#include "halib/util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

void HALog(int priority, const char *szFormat, ...)
{
    // "%m" in a message means the caller's errno, whatever openlog does.
    const int savedErrno = errno;
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    va_list args;
    va_start(args, szFormat);
    errno = savedErrno;
    vsyslog(priority, szFormat, args);
    va_end(args);
    // Restoring errno a second time lets the caller still test the errno it had before logging,
    // whatever vsyslog left behind.
    errno = savedErrno;
}

// Truncation counts as failure because vsnprintf returns the length it needed: with cbBuffer 8 and
// output "abcdefgh", written is 8, which is not below 8, so the result is -1 even though the
// buffer holds "abcdefg". A cbBuffer of 0 always gives -1.
int HASnprintf(char *szBuffer, unsigned int cbBuffer, const char *szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    int written = std::vsnprintf(szBuffer, cbBuffer, szFormat, args);
    va_end(args);
    if (written < 0 || static_cast<unsigned int>(written) >= cbBuffer) {
        return -1;
    }
    return written;
}

// ---------------------------------------------------------------------------
// State files and helpers.

namespace {

constexpr int kBindingDone = 7; // the passive node has finished binding

// The result is zeroed before any check, so every failure leaves 0. A missing key or a result of
// zero or less from WLIBCFileGetKeyValue gives -1, but a non-numeric value still succeeds and
// reads as 0 through atoi.
int ReadProgress(const char *szKey, int *pProgress)
{
    if (pProgress == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    *pProgress = 0;
    // The file lies in the shared "/tmp": anything but root's own file there
    // reads as no file.
    if (!corv::IsRootTrustedFile(HA_STATUS_FILE)) {
        CORV_ERR_SET(ERR_OPEN);
        return -1;
    }
    char value[1024] = {};
    if (WLIBCFileGetKeyValue(HA_STATUS_FILE, szKey, value, sizeof value, 0) <= 0) {
        return -1;
    }
    *pProgress = std::atoi(value);
    return 0;
}

int GetProgress(const char *szKey, const char *szWhat, int *pProgress)
{
    if (ReadProgress(szKey, pProgress) != 0) {
        HA_ERROR_WITH_STATE("Failed to get %s progress ", szWhat);
        return -1;
    }
    return 0;
}

int SetProgress(const char *szKey, const char *szWhat, int progress)
{
    // 16 bytes hold any int: "-2147483648" is 11 characters plus the terminator.
    char value[16];
    std::snprintf(value, sizeof value, "%d", progress);
    // The rewrite keeps the file's owner: it must be root's own first.
    if (!corv::MakeRootRegularFile(HA_STATUS_FILE, 0644) ||
        WLIBCFileSetKeyValue(HA_STATUS_FILE, szKey, value, "%s=\"%s\"\n") < 0) {
        HA_ERROR_WITH_STATE("Failed to set %s progress ", szWhat);
        return -1;
    }
    return 0;
}

// One interface's three values from conf types name/address/netmask at an
// index into the entry; a failed read leaves that field empty.
void FillEntry(HAInterfaceEntry &entry, int nameType, int addressType, int netmaskType, int index)
{
    if (HAConfGet(nameType, index, entry.name, sizeof entry.name) != 0) {
        entry.name[0] = '\0';
        HA_ERROR("Failed to get if from conf. %d.", index);
    }
    if (HAConfGet(addressType, index, entry.address, sizeof entry.address) != 0) {
        entry.address[0] = '\0';
        HA_ERROR("Failed to get ip from conf. %d.", index);
    }
    if (HAConfGet(netmaskType, index, entry.netmask, sizeof entry.netmask) != 0) {
        entry.netmask[0] = '\0';
        HA_ERROR("Failed to get if from conf. %d.", index);
    }
}

// Only the exact text "true" enables an index, so "TRUE" or "yes" read as disabled. A failed read
// is logged and also counts as disabled.
bool IsEnabled(int enabledType, int index, const char *szFailure)
{
    char value[1024] = {};
    if (HAConfGet(enabledType, index, value, sizeof value) != 0) {
        HA_ERROR("%s %d.", szFailure, index);
        return false;
    }
    return std::strcmp(value, "true") == 0;
}

// The check is a substring search, so an entry found anywhere, even inside a longer element, is
// not added again. Text goes in as given, so the entry must carry its own separator, as
// "/usr/bin:" does. Each call puts its entry ahead of the ones already added, so the last call
// ends up first.
void PutInFront(std::string &path, const char *szEntry)
{
    if (path.find(szEntry) == std::string::npos) {
        path.insert(0, szEntry);
    }
}

// Drops empty elements and keeps the order of the rest: "::/bin::/sbin:" gives "/bin:/sbin", and
// an empty path gives an empty string.
std::string WithoutEmptyElements(std::string_view path)
{
    std::string kept;
    while (!path.empty()) {
        const size_t colon = path.find(':');
        const std::string_view element = path.substr(0, colon);
        if (!element.empty()) {
            if (!kept.empty()) {
                kept += ':';
            }
            kept += element;
        }
        // With no colon left, the whole rest is consumed, which ends the loop.
        path.remove_prefix(colon == std::string_view::npos ? path.size() : colon + 1);
    }
    return kept;
}

} // namespace

// Blank lines are skipped, and a trimmed line has to equal szText in full. Null arguments and a
// file that can't be opened both return 0, the same as "not found".
int HAFileHasLine(const char *szPath, const char *szText)
{
    if (szPath == nullptr || szText == nullptr) {
        return 0;
    }
    corv::FilePtr file(std::fopen(szPath, "r"));
    if (!file) {
        return 0;
    }
    // A longer line is compared chunk by chunk, as the package reads it.
    char chunk[1024];
    char trimmed[1024];
    while (std::fgets(chunk, sizeof chunk, file.get()) != nullptr) {
        if (WLIBCStrTrim(chunk, trimmed, " \t\n\r") <= 0) {
            continue;
        }
        if (std::strcmp(trimmed, szText) == 0) {
            return 1;
        }
    }
    return 0;
}

// The file is stat'ed before the rewrite starts, so its owner and mode are captured for Commit.
// The first line goes to szBuffer as the reader returns it, truncated to cbBuffer. Every later
// line is copied into the rewrite, and Commit puts it in place of the file. On an empty file
// szBuffer is left unwritten, and the call still returns 0.
int HAFilePopFirstLine(const char *szPath, char *szBuffer, int cbBuffer)
{
    if (szPath == nullptr || szBuffer == nullptr || cbBuffer <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    corv::FilePtr in(std::fopen(szPath, "r"));
    if (!in) {
        return -1;
    }
    struct stat st {};
    if (fstat(fileno(in.get()), &st) != 0) {
        CORV_ERR_SET(ERR_STAT);
        return -1;
    }
    corv::AtomicRewrite rewrite;
    if (const int code = rewrite.Open(szPath); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    corv::LineReader lines(in.get());
    if (const char *first = lines.Next(); first != nullptr) {
        std::snprintf(szBuffer, static_cast<size_t>(cbBuffer), "%s", first);
        for (const char *line = lines.Next(); line != nullptr; line = lines.Next()) {
            if (std::fwrite(line, 1, lines.Length(), rewrite.Stream()) != lines.Length()) {
                CORV_ERR_SET(ERR_WRITE);
                return -1;
            }
        }
    }
    // A read error is told apart from end of file here, so a file cut short by a failed read is
    // never committed.
    if (lines.Failed()) {
        CORV_ERR_SET(ERR_READ);
        return -1;
    }
    // The file keeps its owner and mode: the package's readers may not be root.
    if (const int code = rewrite.Commit(st.st_uid, st.st_gid, st.st_mode); code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    return 0;
}

int HAGetBindingProgress(int *pProgress)
{
    return GetProgress("BINDING", "binding", pProgress);
}

int HASetBindingProgress(int progress)
{
    return SetProgress("BINDING", "binding", progress);
}

int HAGetUnbindingProgress(int *pProgress)
{
    return GetProgress("UNBINDING", "unbinding", pProgress);
}

int HASetUnbindingProgress(int progress)
{
    return SetProgress("UNBINDING", "unbinding", progress);
}

// Example: with no flag, BINDING=3 gives 1 and BINDING=7 gives 0. An unreadable status file or a
// missing key gives 0.
int HAIsPassiveBinding(void)
{
    // The flag lies in the shared "/tmp": only root's own counts.
    if (corv::IsRootFlag(HA_PASSIVE_BINDING_FLAG)) {
        return 1;
    }
    int progress = 0;
    if (ReadProgress("BINDING", &progress) != 0) {
        return 0;
    }
    return progress != kBindingDone ? 1 : 0;
}

// The local list is searched before the remote one. Either match gives 1.
int HAIsClusterAddress(const char *szAddress)
{
    if (szAddress == nullptr || HAIsRunning() == 0) {
        return 0;
    }
    return HAFileHasLine(HA_LOCAL_ADDRESS_LIST, szAddress) == 1 || HAFileHasLine(HA_REMOTE_ADDRESS_LIST, szAddress) == 1
               ? 1
               : 0;
}

int HAIsSafeMode(void)
{
    HAPriorityBracket bracket;
    return HAIsRunning() == 1 && WLIBCFileIsRegular(HA_SAFEMODE_FLAG) ? 1 : 0;
}

// count must be exactly HA_INTERFACE_ENTRIES. The zeroing leaves unused slots empty, and at each
// index a plain interface comes before its bond. The return value is the number of slots filled.
int HAGetEnabledInterfaces(HAInterfaceEntry *pEntries, int count)
{
    HAPriorityBracket bracket;
    if (pEntries == nullptr || count != HA_INTERFACE_ENTRIES) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    std::memset(pEntries, 0, sizeof(HAInterfaceEntry) * HA_INTERFACE_ENTRIES);
    int filled = 0;
    // One index may give a plain and a bond interface: room is checked
    // before each entry, so the list never runs past its twelve entries.
    for (int i = 0; i < HA_CONF_INDEXES && filled < HA_INTERFACE_ENTRIES; ++i) {
        if (IsEnabled(HA_CONF_HA_IF_ENABLED, i, "Failed to get if from conf.")) {
            FillEntry(pEntries[filled++], HA_CONF_HA_IF, HA_CONF_HA_IP, HA_CONF_HA_NETMASK, i);
        }
        if (filled < HA_INTERFACE_ENTRIES && IsEnabled(HA_CONF_HA_BOND_IF_ENABLED, i, "Failed to get bond if from conf.")) {
            FillEntry(pEntries[filled++], HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP, HA_CONF_HA_BOND_NETMASK, i);
        }
    }
    return filled;
}

// Only prefixes are matched, so "ethernet" reads as HA_IF_ETH. None of the prefixes starts
// another, so their order doesn't change the result.
HAIfType HAGetInterfaceType(const char *szName)
{
    if (szName == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return HA_IF_INVALID;
    }
    static constexpr struct {
        std::string_view prefix;
        HAIfType type;
    } kPrefixes[] = {
        {"eth", HA_IF_ETH},         {"ntb_eth", HA_IF_ETH},       {"bond", HA_IF_BOND},
        {"ovs_eth", HA_IF_OVS_ETH}, {"ovs_bond", HA_IF_OVS_BOND},
    };
    const std::string_view name(szName);
    for (const auto &entry : kPrefixes) {
        if (name.starts_with(entry.prefix)) {
            return entry.type;
        }
    }
    return HA_IF_INVALID;
}

int HAParseInterface(const char *szName, HAIfId *pId)
{
    if (szName == nullptr || pId == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    pId->type = HAGetInterfaceType(szName);
    if (pId->type == HA_IF_INVALID) {
        CORV_ERR_SET(ERR_NETIF_NAME);
        return -1;
    }
    // Skips up to eight lowercase letters or underscores, then reads at most two digits:
    // "ovs_bond12" gives 12, "ntb_eth5" gives 5 and "eth123" gives 12. A name with no digits fails
    // here.
    if (std::sscanf(szName, "%*8[a-z_]%2d", &pId->index) != 1) {
        HA_ERROR("Failed to get index from %s", szName);
        return -1;
    }
    return 0;
}

// Returns 1 with an empty value when the variable is unset. It returns -1 for an empty name or for
// a value of 4096 bytes or more, which HASnprintf treats as truncation.
int HAGetEnv(const std::string &name, std::string &value)
try {
    if (name.empty()) {
        HA_ERROR("Bad parameter");
        return -1;
    }
    const char *found = std::getenv(name.c_str());
    if (found == nullptr) {
        value.clear();
        return 1;
    }
    char copy[4096];
    if (HASnprintf(copy, sizeof copy, "%s", found) < 0) {
        HA_ERROR("Failed to do HASnprintf");
        return -1;
    }
    value = copy;
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int HASetupEnv(void)
try {
    std::string path;
    // An unset PATH returns 1, which passes this check, so the path is then built from an empty
    // string.
    if (HAGetEnv("PATH", path) < 0) {
        HA_ERROR("Failed to get env of PATH");
        return -1;
    }
    // An empty element, wherever it stands, puts the current directory on
    // the path.
    path = WithoutEmptyElements(path);
    PutInFront(path, HA_ENV_PACKAGE_SBIN);
    PutInFront(path, HA_ENV_PACKAGE_USR_BIN);
    PutInFront(path, "/usr/bin:");
    // The separator is added only when the path doesn't already end with one, so a path of
    // "/usr/bin:" becomes "/usr/bin:/usr/local/bin".
    if (path.find(":/usr/local/bin") == std::string::npos) {
        path += path.ends_with(':') ? "/usr/local/bin" : ":/usr/local/bin";
    }
    if (setenv("PATH", path.c_str(), 1) != 0 || setenv("OCF_ROOT", HA_ENV_OCF_ROOT, 1) != 0) {
        HA_ERROR_ERRNO(errno);
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

std::string HAStringPrintf(const char *szFormat, ...)
try {
    // Output longer than 4095 characters is cut off without any error.
    char text[4096] = {};
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(text, sizeof text, szFormat, args);
    va_end(args);
    return text;
} CORV_FAIL_ON_EXCEPTION(std::string())

std::string HAGetLocalHostnameString(void)
try {
    char name[HA_HOSTNAME_SIZE] = {};
    // Only a result of exactly 1 counts as success. Anything else yields an empty string.
    if (HAGetLocalHostname(name) != 1) {
        HA_ERROR("Failed to get hostname.");
        name[0] = '\0';
    }
    return name;
} CORV_FAIL_ON_EXCEPTION(std::string())

int HAGetNodeHostname(HANodeType type, char *szHostname, int cbHostname)
{
    const int confType = HANodeTypeToConfType(type);
    if (confType == HA_CONF_INVALID) {
        HA_ERROR_ERRNO(EINVAL);
        return 0;
    }
    // Success needs both a good conf read and a non-empty name, so an unset host gives 0.
    if (HAConfGet(confType, 0, szHostname, cbHostname) != 0 || szHostname[0] == '\0') {
        HA_DEBUG("Failed to get host");
        return 0;
    }
    return 1;
}

int HAGetSyncLogPath(HANodeType type, int kind, char *szPath, int cbPath)
{
    if (type == HA_NODE_NONE) {
        HA_WARN("Unknown node type");
        return -1;
    }
    if (HAIsRunning() == 0 || HAIsClusterStackRunning() == 0) {
        HA_WARN("HA is not running");
        return -1;
    }
    // Left is the host0 side and Right the host1 side. LOCAL takes the side whose name equals the
    // local hostname, and REMOTE takes the other one. If the local name matches both hosts, host0
    // wins, so LOCAL gets Left and REMOTE gets Right. If it matches neither, or the hostname
    // lookup fails, every type stays Unresolved, HOST0 and HOST1 included.
    enum class Side { Unresolved, Left, Right } side = Side::Unresolved;
    char local[HA_HOSTNAME_SIZE] = {};
    if (HAGetLocalHostname(local) <= 0) {
        HA_ERROR("Failed to get host name");
    } else {
        char host0[HA_HOSTNAME_SIZE] = {};
        char host1[HA_HOSTNAME_SIZE] = {};
        HAConfGet(HA_CONF_HOST0, 0, host0, sizeof host0);
        HAConfGet(HA_CONF_HOST1, 0, host1, sizeof host1);
        const bool isHost0 = std::strcmp(local, host0) == 0;
        const bool isHost1 = std::strcmp(local, host1) == 0;
        if (type == HA_NODE_HOST0 || (type == HA_NODE_LOCAL && isHost0) || (type == HA_NODE_REMOTE && !isHost0 && isHost1)) {
            side = Side::Left;
        } else if (type == HA_NODE_HOST1 || (type == HA_NODE_LOCAL && !isHost0 && isHost1) ||
                   (type == HA_NODE_REMOTE && isHost0)) {
            side = Side::Right;
        }
    }
    // Only the two known kinds have a prefix; any other value of kind fails.
    const char *prefix = kind == HA_SYNC_LOG_HA ? "corvha_" : kind == HA_SYNC_LOG_LOGSET ? "corvlogset_" : nullptr;
    if (prefix == nullptr) {
        HA_ERROR("Failed to get log prefix");
        return -1;
    }
    if (type < HA_NODE_NONE || type > HA_NODE_HOST1) {
        HA_ERROR("Unknown node type: %d", type);
        return -1;
    }
    if (side == Side::Unresolved) {
        HA_ERROR("Unknown node type: %d", 0);
        return -1;
    }
    if (szPath == nullptr || cbPath <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    // The format is picked by side, and a path that doesn't fit cbPath returns -1.
    const int written = side == Side::Left ? HASnprintf(szPath, static_cast<unsigned>(cbPath), HA_SYNC_LOG_LEFT_FORMAT, prefix)
                                           : HASnprintf(szPath, static_cast<unsigned>(cbPath), HA_SYNC_LOG_RIGHT_FORMAT, prefix);
    return written < 0 ? -1 : 0;
}

// The checks run from cheapest to most specific: running state and node type, then safe mode, then
// whether the node is online. The marker resources are checked last, and DUMMY_END is checked
// before DUMMY_START, so a host running both reads as done. After that, a host missing any started
// resource reads as still in progress.
HASyncStatus HAGetNodeSyncStatus(HANodeType type)
{
    if ((type != HA_NODE_LOCAL && type != HA_NODE_REMOTE) || HAIsRunning() == 0) {
        return HA_SYNC_NOT_ONLINE;
    }
    if (HAIsSafeMode() == 1) {
        return HA_SYNC_SAFE_MODE;
    }
    if (HAGetNodeStatus(type) != HA_NODE_STATUS_ONLINE) {
        return HA_SYNC_NOT_ONLINE;
    }
    char host[HA_HOSTNAME_SIZE] = {};
    if (HAGetNodeHostname(type, host, sizeof host) != 1) {
        HA_ERROR("Failed to get node's hostname");
        return HA_SYNC_NOT_ONLINE;
    }
    if (HACrmIsResourceOn(host, "DUMMY_END") == 1) {
        return HA_SYNC_DONE;
    }
    if (HACrmIsResourceOn(host, "DUMMY_START") == 1) {
        return HA_SYNC_STARTING;
    }
    if (!corv::ha::ResourcesOnHost(host, corv::ha::Quantifier::kAll, corv::ha::kStartedResources)) {
        return HA_SYNC_IN_PROGRESS;
    }
    return HA_SYNC_RESOURCES_UP;
}

HASyncStatus HAGetLocalSyncStatus(void)
{
    HAPriorityBracket bracket;
    return HAGetNodeSyncStatus(HA_NODE_LOCAL);
}
