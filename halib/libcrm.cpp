#include "container_ptr.h"
#include "corelib/error.h"
#include "corelib/keyvalue.h"
#include "corelib/popen.h"
#include "corelib/proc.h"
#include "corelib/strutil.h"
#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "crm_resources.h"
#include "exception_barrier.h"
#include "file_util.h"
#include "ha_log.h"
#include "halib/conf.h"
#include "halib/crm.h"
#include "halib/message.h"
#include "halib/package.h"
#include "halib/resource_lock.h"
#include "halib/state.h"
#include "halib/util.h"
#include "halib/work_dir.h"
#include "pipe_stream.h"
#include "shared_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace {

// The resource control tool's locate ends with this status on some nodes
// although it printed the locations.
constexpr int kLocateAlsoDone = 234;

constexpr int kRunUntilRounds = 5;
constexpr unsigned kRunUntilPauseSeconds = 3;
constexpr int kCrmLockRetries = 10;
constexpr int kTextSize = 1024;

// The IP agent keeps the caller's environment (OCF_ROOT).
constexpr int kAgentForkFlags = PROC_FORK_DEFAULT & ~PROC_FORK_CLEAR_ENV;
static_assert(kAgentForkFlags == 0xB3);

constexpr const char *kIpResource = "IP";

// A CIB query matches (exit status 0) or not: every other status, whatever
// the stack's generation calls "nothing matched" or "no cluster", is an
// absence. Only a tool that could not be started at all gives no answer.
enum class Probe { Found, Absent, NotAsked };

bool Startable(const char *szTool)
{
    return szTool != nullptr && access(szTool, X_OK) == 0;
}

// The probe of a tool run and waited for (its exit status, or -1 when the
// process routine could not run it).
Probe ProbeOfStatus(int status)
{
    if (status == 0) {
        return Probe::Found;
    }
    return status < 0 ? Probe::NotAsked : Probe::Absent;
}

// Host names, resource names and constraint ids end up inside XPath and
// XML texts and in a file name: a quote, markup or a path step in one of
// them would change the query, the document or the path.
bool IsRefusedName(const char *szName)
{
    if (szName == nullptr || std::strpbrk(szName, "'\"<>&/") != nullptr || std::strcmp(szName, "..") == 0) {
        HA_ERROR_ERRNO(EINVAL);
        return true;
    }
    return false;
}

// argv for the process routines, which take it without const. The words
// are held in place: a command never fails for want of memory.
class Argv {
public:
    // The words of args after szFirst, when one is given. A list longer
    // than any command of the library leaves argv empty (no program).
    explicit Argv(std::initializer_list<const char *> args, const char *szFirst = nullptr)
    {
        const size_t first = szFirst != nullptr ? 1 : 0;
        if (first + args.size() >= kCapacity) {
            return;
        }
        words_[0] = const_cast<char *>(szFirst);
        size_t i = first;
        for (const char *arg : args) {
            words_[i++] = const_cast<char *>(arg);
        }
    }
    char *const *data() const { return words_; }
    char *operator[](size_t i) const { return words_[i]; }

private:
    static constexpr size_t kCapacity = 16;
    char *words_[kCapacity] = {};
};

Argv MakeArgv(std::initializer_list<const char *> args)
{
    return Argv(args);
}

// Runs a tool (the first argument is its path) and waits: its exit
// status, or -1.
int RunTool(std::initializer_list<const char *> args)
{
    const Argv argv(args);
    return WLIBCProcSpawn(argv[0], argv.data(), 1);
}

void RunCrmShell(std::initializer_list<const char *> args)
{
    const Argv argv(args, HA_TOOL_CRM);
    WLIBCProcSpawn(argv[0], argv.data(), 1);
}

bool NodeHost(int nodeType, char (&host)[HA_HOSTNAME_SIZE])
{
    return HAGetNodeHostname(nodeType, host, sizeof host) == 1;
}

// The resource-manager lock for the length of one change; the change goes
// on without it when another holder keeps it too long.
class CrmOperationLock {
public:
    CrmOperationLock() : locked_(HAResourceLock(&handle_, HA_LOCK_CRM_OPERATION, kCrmLockRetries) == 0) {}
    ~CrmOperationLock()
    {
        if (handle_ != nullptr) {
            HAResourceUnlock(&handle_);
        }
    }
    CrmOperationLock(const CrmOperationLock &) = delete;
    CrmOperationLock &operator=(const CrmOperationLock &) = delete;
    bool Locked() const { return locked_; }

private:
    FILE *handle_ = nullptr;
    bool locked_;
};

Probe QueryCib(const char *szXpath)
{
    if (!Startable(HA_TOOL_CIBADMIN)) {
        return Probe::NotAsked;
    }
    return ProbeOfStatus(RunTool({HA_TOOL_CIBADMIN, "-Ql", "--xpath", szXpath}));
}

Probe QueryManagedFalse(const char *szResource)
{
    if (IsRefusedName(szResource)) {
        return Probe::NotAsked;
    }
    char xpath[kTextSize];
    if (HASnprintf(xpath, sizeof xpath,
                   "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]",
                   szResource) < 0) {
        return Probe::NotAsked;
    }
    return QueryCib(xpath);
}

Probe QueryTargetRole(const char *szResource)
{
    if (IsRefusedName(szResource)) {
        return Probe::NotAsked;
    }
    char xpath[kTextSize];
    if (HASnprintf(xpath, sizeof xpath, "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]",
                   szResource) < 0) {
        return Probe::NotAsked;
    }
    return QueryCib(xpath);
}

Probe QueryLocation(const char *szConstraintId)
{
    if (IsRefusedName(szConstraintId)) {
        return Probe::NotAsked;
    }
    char xpath[kTextSize];
    if (HASnprintf(xpath, sizeof xpath, "//rsc_location[@id='%s']", szConstraintId) < 0) {
        return Probe::NotAsked;
    }
    if (!Startable(HA_TOOL_CIBADMIN)) {
        return Probe::NotAsked;
    }
    return ProbeOfStatus(WLIBCExec(HA_TOOL_CIBADMIN, "-Ql", "--xpath", xpath, nullptr));
}

// The checks of HACrmRunUntil: the probe's answer, -1 when it has none.
int AnswerOf(Probe probe, int found, int absent)
{
    return probe == Probe::Found ? found : probe == Probe::Absent ? absent : -1;
}

int CheckManaged(const char *szResource)
{
    return AnswerOf(QueryManagedFalse(szResource), 0, 1);
}

int CheckTargetRole(const char *szResource)
{
    return AnswerOf(QueryTargetRole(szResource), 1, 0);
}

int CheckLocation(const char *szConstraintId)
{
    return AnswerOf(QueryLocation(szConstraintId), 1, 0);
}

// How a change ended: shown, not shown after the last round, or not made
// at all because its tool or the check's could not be started.
enum class Change { Done, TimedOut, NotAsked };

// Runs argv until check(szName) gives the wanted answer: five rounds at
// most, three seconds apart. A check answers -1 when it could not ask.
Change RunUntil(const char *szName, int (*check)(const char *), int wanted, char *const argv[])
{
    bool asked = false;
    for (int round = 1; round <= kRunUntilRounds; ++round) {
        const bool ran = Startable(argv[0]) && WLIBCProcSpawn(argv[0], argv, 1) >= 0;
        const int answer = check(szName);
        if (answer == wanted) {
            return Change::Done;
        }
        asked = ran && answer >= 0;
        if (round < kRunUntilRounds) {
            CORVPlatformSleep(kRunUntilPauseSeconds);
        }
    }
    HA_ERROR("check %s timeout", szName);
    return asked ? Change::TimedOut : Change::NotAsked;
}

Change SetIPManaged(int managed)
{
    const Argv argv = MakeArgv({HA_TOOL_CRM_RESOURCE, "--resource", kIpResource, "--set-parameter",
                                         "is-managed", "--meta", "--parameter-value", managed != 0 ? "true" : "false"});
    CrmOperationLock lock;
    if (!lock.Locked()) {
        HA_ERROR("Failed to lock file for operating %s", kIpResource);
    }
    return RunUntil(kIpResource, CheckManaged, managed != 0 ? 1 : 0, argv.data());
}

// "resource R is running on: nodeA [Master]" (trimmed): the name starts two
// characters after the first ':' and ends at the next blank.
void CollectLocation(std::string_view line, std::set<std::string> &nodes)
{
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || colon + 2 >= line.size()) {
        return;
    }
    std::string_view name = line.substr(colon + 2);
    name = name.substr(0, name.find(' '));
    if (!name.empty()) {
        nodes.emplace(name);
    }
}

// The nodes the resource runs on; false when the tool did not answer.
bool LocateResource(const char *szResource, std::set<std::string> &nodes)
{
    corv::PipeStreamPtr out(WLIBCPopen(HA_TOOL_CRM_RESOURCE, "r", "--resource", szResource, "--locate", nullptr));
    if (!out) {
        return false;
    }
    bool readFailed = false;
    {
        corv::LineReader lines(out.get());
        for (char *line = lines.Next(); line != nullptr; line = lines.Next()) {
            const int length = WLIBCStrTrim(line, nullptr, nullptr);
            CollectLocation(std::string_view(line, length > 0 ? static_cast<size_t>(length) : 0), nodes);
        }
        readFailed = lines.Failed();
    }
    const int status = WLIBCPclose(out.release());
    return !readFailed && status != -1 && WIFEXITED(status) &&
           (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kLocateAlsoDone);
}

// "id name state" with single blanks; lost nodes are left out.
void CollectNode(char *szLine, SzList **pFields, std::set<std::string> &nodes)
{
    szLine[std::strcspn(szLine, "\r\n")] = '\0';
    WLIBCSzListClear(*pFields);
    if (WLIBCStrSep(szLine, " ", pFields) != 3) {
        return;
    }
    if (std::strcmp(WLIBCSzListGet(*pFields, 2), "lost") != 0) {
        nodes.emplace(WLIBCSzListGet(*pFields, 1));
    }
}

bool NodeListed(const char *szHost, bool *pListed)
{
    std::set<std::string> nodes;
    if (HACrmListNodes(nodes) < 0) {
        HA_ERROR("Failed to get all locations");
        return false;
    }
    // Compared in place: a look-up by key would copy the name.
    *pListed = std::any_of(nodes.begin(), nodes.end(), [szHost](const std::string &node) { return node == szHost; });
    return true;
}

constexpr int kUnbindWaitChecks = 302;
constexpr int kUnbindLogEvery = 30;
constexpr int kCleanupRounds = 12;
constexpr unsigned kCleanupPauseSeconds = 30;

// The Corosync node ids of the two heartbeat addresses (the address read
// as a little-endian 32-bit number); null for any other address, whose id
// could be this node's own.
const char *RemoteNodeId(const char *szRemoteHeartbeat)
{
    if (std::strcmp(szRemoteHeartbeat, "169.254.1.1") == 0) {
        return "16907945";
    }
    if (std::strcmp(szRemoteHeartbeat, "169.254.1.2") == 0) {
        return "33685161";
    }
    return nullptr;
}

void WaitRemoteOffline(const char *szHost)
{
    for (int check = 0; check < kUnbindWaitChecks; ++check) {
        const HANodeStatus status = HAGetNodeStatus(HA_NODE_REMOTE);
        if (check % kUnbindLogEvery == 0) {
            HA_NOTICE("waiting remote offline:%s:%d....", szHost, status);
        }
        if (status != HA_NODE_STATUS_ONLINE && status != HA_NODE_STATUS_WARNING_ONLINE) {
            return;
        }
        if (check + 1 < kUnbindWaitChecks) {
            CORVPlatformSleep(1);
        }
    }
    HA_ERROR("Timed out on waiting remote offline: %s", szHost);
}

void WaitRemoteLost(const char *szHost)
{
    for (int round = 0; round < kUnbindWaitChecks; ++round) {
        if (round % kUnbindLogEvery == 0) {
            HA_NOTICE("waiting remote lost:%s...", szHost);
        }
        bool listed = false;
        if (!NodeListed(szHost, &listed) || !listed) {
            return;
        }
        if (round + 1 < kUnbindWaitChecks) {
            CORVPlatformSleep(1);
        }
    }
    HA_ERROR("Timed out on waiting remote lost: %s", szHost);
}

// szNodeId null: the membership entry is left alone (its id is not known).
void DeleteRemoteInfo(const char *szHost, const char *szNodeId)
{
    char nodeXml[kTextSize];
    char stateXml[kTextSize];
    char memberKey[kTextSize];
    for (int round = 1; round <= kCleanupRounds; ++round) {
        // Host names are at most 63 characters: the three texts always fit.
        HASnprintf(nodeXml, sizeof nodeXml, "<node uname=\"%s\"/>", szHost);
        HASnprintf(stateXml, sizeof stateXml, "<node_state uname=\"%s\"/>", szHost);
        HASnprintf(memberKey, sizeof memberKey, "runtime.totem.pg.mrp.srp.members.%s", szHost);
        RunCrmShell({"-F", "node", "fence", szHost});
        RunCrmShell({"-F", "node", "clearstate", szHost});
        RunCrmShell({"node", "delete", szHost});
        if (szNodeId != nullptr) {
            RunTool({HA_TOOL_CRM_NODE, "-R", szNodeId, "--force"});
        }
        RunTool({HA_TOOL_CIBADMIN, "--delete", "--obj_type", "nodes", "--crm_xml", nodeXml});
        RunTool({HA_TOOL_CIBADMIN, "--delete", "--obj_type", "status", "--crm_xml", stateXml});
        RunTool({HA_TOOL_COROSYNC_OBJCTL, "-d", memberKey});

        bool listed = true;
        if (NodeListed(szHost, &listed) && !listed) {
            // Gone once more after a pause, unless that listing fails.
            CORVPlatformSleep(kCleanupPauseSeconds);
            bool listedAgain = false;
            if (!NodeListed(szHost, &listedAgain) || !listedAgain) {
                return;
            }
        }
        if (round < kCleanupRounds) {
            CORVPlatformSleep(kCleanupPauseSeconds);
        }
    }
    HA_ERROR("Timed out on waiting remote info deleted: %s", szHost);
}

} // namespace

// ---------------------------------------------------------------------------
// Probes.

int HACrmIsManaged(const char *szResource)
{
    return QueryManagedFalse(szResource) == Probe::Found ? 0 : 1;
}

int HACrmIsIPUnmanaged(void)
{
    return HACrmIsManaged(kIpResource) == 0 ? 1 : 0;
}

int HACrmHasTargetRole(const char *szResource)
{
    return QueryTargetRole(szResource) == Probe::Found ? 1 : 0;
}

int HACrmHasLocation(const char *szConstraintId)
{
    return QueryLocation(szConstraintId) == Probe::Found ? 1 : 0;
}

int HACrmHasFailedOps(int nodeType)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(nodeType, host) || IsRefusedName(host)) {
        return 0;
    }
    char xpath[kTextSize];
    if (HASnprintf(xpath, sizeof xpath, "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]", host) < 0) {
        HA_ERROR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query failed operations with XPath: %s", xpath);
    return RunTool({HA_TOOL_CIBADMIN, "--query", "--local", "--xpath", xpath}) == 0 ? 1 : 0;
}

int HACrmIsNodeExist(int nodeType)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(nodeType, host)) {
        return 0;
    }
    HA_DEBUG("%s: %d", "HACrmIsNodeExist", nodeType);
    char xpath[kTextSize];
    if (IsRefusedName(host)) {
        return 0;
    }
    if (HASnprintf(xpath, sizeof xpath, "//node[@id=\"%s\"]", host) < 0) {
        HA_ERROR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query node existence with XPath: %s", xpath);
    return RunTool({HA_TOOL_CIBADMIN, "--query", "--local", "--xpath", xpath}) == 0 ? 1 : 0;
}

int HACrmHasConstraint(int nodeType, int rule)
{
    if (nodeType == HA_NODE_REMOTE && HAGetClusterState() == HA_CLUSTER_PEER_ABSENT) {
        return 0;
    }
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(nodeType, host)) {
        HA_ERROR("Failed to get host name of node type %d", nodeType);
        return 0;
    }
    char id[HA_RULE_ID_SIZE];
    if (IsRefusedName(host) || HACrmRuleId(id, rule, host) != 1) {
        return 0;
    }
    char xpath[kTextSize];
    if (HASnprintf(xpath, sizeof xpath, "//rsc_location[@id=\"%s\" and @node=\"%s\"]", id, host) < 0) {
        return 0;
    }
    return RunTool({HA_TOOL_CIBADMIN, "--query", "--xpath", xpath}) == 0 ? 1 : 0;
}

int HACrmHasAnyConstraint(int nodeType)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(nodeType, host) || IsRefusedName(host)) {
        return 0;
    }
    char id[HA_RULE_ID_SIZE];
    if (HASnprintf(id, sizeof id, "RULE_SB_%s", host) < 0) {
        HA_ERROR("Failed to prepare args");
        return 0;
    }
    char xpath[kTextSize];
    if (HASnprintf(xpath, sizeof xpath,
                   "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or "
                   "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
                   "@id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"%s\") and (@node=\"%s\")]",
                   id, host) < 0) {
        HA_ERROR("Failed to prepare command");
        return 0;
    }
    return WLIBCExec(HA_TOOL_CIBADMIN, "--query", "--local", "--xpath", xpath) == 0 ? 1 : 0;
}

int HACrmBumpAdminEpoch(void)
{
    return WLIBCExec(HA_TOOL_CIBADMIN, "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>", nullptr);
}

// ---------------------------------------------------------------------------
// Changes.

int HACrmRunUntil(const char *szName, int (*check)(const char *), int wanted, char *const argv[])
{
    if (szName == nullptr || check == nullptr || argv == nullptr || argv[0] == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return 0;
    }
    // C callers test the answer for truth: only 1 may mean done.
    return RunUntil(szName, check, wanted, argv) == Change::Done ? 1 : 0;
}

int HACrmSetIPManaged(int managed)
{
    return SetIPManaged(managed) == Change::NotAsked ? -1 : 0;
}

int HACrmManageIP(void)
{
    HA_NOTICE("HA crm manage IP");
    return HACrmSetIPManaged(1);
}

int HACrmUnmanageIP(void)
{
    HA_NOTICE("HA crm unmanage IP");
    return HACrmSetIPManaged(0);
}

int HAIPaddr2(int stop)
try {
    static constexpr const char *kOcfRoot = "OCF_ROOT";
    std::string saved;
    int unset = HAGetEnv(kOcfRoot, saved);
    if (unset < 0) {
        HA_WARN("Failed to get env of key [%s]", kOcfRoot);
        unset = 1;
    }
    if (setenv(kOcfRoot, HA_OCF_ROOT, 1) != 0) {
        HA_ERROR("Failed to setenv [%s]", kOcfRoot);
        return 0;
    }
    const char *action = stop != 0 ? "stop" : "start";
    const int result = WLIBCExecl(HA_IP_AGENT, kAgentForkFlags, action, nullptr);
    if (result != 0) {
        HA_ERROR("Failed to %s IP, funcRet = %d", action, result);
    }
    if (unset == 0) {
        if (setenv(kOcfRoot, saved.c_str(), 1) != 0) {
            HA_WARN("Failed to setenv %s", kOcfRoot);
        }
    } else if (unsetenv(kOcfRoot) != 0) {
        HA_WARN("Failed to unsetenv %s", kOcfRoot);
    }
    return result == 0 ? 1 : 0;
} CORV_FAIL_ON_EXCEPTION(0)

int HARestartIP(void)
{
    int result = 0;
    // The flag goes in the cluster's work directory, made root's own first:
    // never made or removed through a link or another account's directory.
    if (HAWorkDirMake() != 1 || !corv::MakeRootFlag(HA_SKIP_HOSTNAME_CHANGE_FLAG)) {
        HA_ERROR("Failed to stop ip");
        result = -1;
    } else {
        HA_NOTICE("HA crm unmanage IP");
        // An address stopped behind the back of a resource manager that still
        // manages it is recovered or moved by the cluster meanwhile.
        if (SetIPManaged(0) != Change::Done) {
            HA_ERROR("Failed to unmanage ip");
            result = -1;
        } else if (HAIPaddr2(1) != 1) {
            // Left unmanaged when the agent fails: the resource manager must
            // not move or restart an address that is in a broken state.
            HA_ERROR("Failed to stop ip");
            result = -1;
        } else if (HAIPaddr2(0) != 1) {
            HA_ERROR("Failed to start ip");
            result = -1;
        } else {
            HACrmManageIP();
        }
    }
    if (HAWorkDirIsRootOnly() == 1 && !corv::RemoveRootFlag(HA_SKIP_HOSTNAME_CHANGE_FLAG)) {
        HA_WARN("Failed to remove flag [%s]", HA_SKIP_HOSTNAME_CHANGE_FLAG);
    }
    return result;
}

int HACrmRuleId(char *szId, int rule, const char *szHost)
{
    static constexpr const char *kRuleIds[HA_RULE_TYPES] = {
        "RULE_SYNC_DONE", "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC",   "RULE_SERV_FAIL", "RULE_MEMSIZE",
        "RULE_PING_SERVER", nullptr,           "RULE_VER_MISMATCH", "RULE_TEMP",
    };
    if (szId == nullptr || rule < 0 || rule >= HA_RULE_TYPES) {
        return 0;
    }
    if (rule == HA_RULE_STANDBY) {
        if (szHost == nullptr || IsRefusedName(szHost)) {
            return 0;
        }
        return HASnprintf(szId, HA_RULE_ID_SIZE, "RULE_SB_%s", szHost) < 0 ? 0 : 1;
    }
    return HASnprintf(szId, HA_RULE_ID_SIZE, "%s", kRuleIds[rule]) < 0 ? 0 : 1;
}

int HACrmSetConstraint(int add, int nodeType, int rule)
{
    const bool adding = add == 1;
    char host[HA_HOSTNAME_SIZE] = {};
    const bool needHost = adding || rule == HA_RULE_STANDBY;
    if (needHost) {
        if (!NodeHost(nodeType, host)) {
            HA_ERROR("Failed to get host name of node type %d", nodeType);
            return -1;
        }
        if (IsRefusedName(host)) {
            return -1;
        }
    }
    char id[HA_RULE_ID_SIZE];
    if (HACrmRuleId(id, rule, needHost ? host : nullptr) != 1) {
        return -1;
    }
    char text[kTextSize];
    const int formatted =
        adding ? HASnprintf(text, sizeof text,
                            "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
                            "score=\"-INFINITY\"/></constraints></configuration>",
                            id, host)
               : HASnprintf(text, sizeof text, "//rsc_location[@id='%s']", id);
    if (formatted < 0) {
        return -1;
    }
    CrmOperationLock lock;
    if (!lock.Locked()) {
        HA_ERROR("Failed to lock for setting constraint");
    }
    if (adding) {
        const Argv argv = MakeArgv({HA_TOOL_CIBADMIN, "--create", "-X", text});
        if (RunUntil(id, CheckLocation, 1, argv.data()) == Change::NotAsked) {
            return -1;
        }
        HA_INFO("Add constraint %s on node %s", id, host);
    } else {
        const Argv argv = MakeArgv({HA_TOOL_CIBADMIN, "--delete", "--xpath", text});
        if (RunUntil(id, CheckLocation, 0, argv.data()) == Change::NotAsked) {
            return -1;
        }
        HA_INFO("Remove constraint %s", id);
    }
    return 0;
}

int HACrmRemoveConstraints(int nodeType)
{
    HA_NOTICE("crm remove constraint: %d", nodeType);
    for (int rule = 0; rule < HA_RULE_TYPES; ++rule) {
        HACrmSetConstraint(0, nodeType, rule);
    }
    return 0;
}

int HACrmCleanState(void)
{
    CrmOperationLock lock;
    if (!lock.Locked()) {
        HA_ERROR("Failed to lock for clean state");
    }
    for (const char *constraint : {"cli-standby-DUMMY_START", "cli-prefer-DUMMY_START"}) {
        const Argv argv = MakeArgv({HA_TOOL_CRM, "configure", "delete", constraint});
        RunUntil(constraint, CheckLocation, 0, argv.data());
    }
    for (const char *resource : {"INFO_SET", "CONF_SYNC", "CHECKPOINT_LAST", "DRBD"}) {
        const Argv argv =
            MakeArgv({HA_TOOL_CRM_RESOURCE, "--resource", resource, "--delete-parameter", "target-role", "--meta"});
        RunUntil(resource, CheckTargetRole, 0, argv.data());
    }
    const Argv argv =
        MakeArgv({HA_TOOL_CRM_RESOURCE, "--resource", "DRBD", "--delete-parameter", "is-managed", "--meta"});
    RunUntil("DRBD", CheckManaged, 1, argv.data());
    return 0;
}

// ---------------------------------------------------------------------------
// Node operations.

int HACrmIsResourceOn(const char *szHost, const char *szResource)
try {
    if (szResource == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return 0;
    }
    if (HAIsClusterStackRunning() == 0) {
        return 0;
    }
    std::set<std::string> nodes;
    if (!LocateResource(szResource, nodes)) {
        HA_ERROR("Failed to get resource location of %s", szResource);
        return 0;
    }
    if (szHost != nullptr) {
        return nodes.count(szHost) != 0 ? 1 : 0;
    }
    return nodes.empty() ? 0 : 1;
} CORV_FAIL_ON_EXCEPTION(0)

int HACrmIsResourceRunning(const char *szResource)
{
    return HACrmIsResourceOn(nullptr, szResource);
}

namespace corv::ha {

bool ResourcesOnHost(const char *szHost, Quantifier quantifier, std::span<const char *const> resources)
{
    for (const char *resource : resources) {
        const bool on = HACrmIsResourceOn(szHost, resource) == 1;
        if (quantifier == Quantifier::kAny && on) {
            return true;
        }
        if (quantifier == Quantifier::kAll && !on) {
            return false;
        }
    }
    return quantifier == Quantifier::kAll;
}

} // namespace corv::ha

int HACrmListNodes(std::set<std::string> &nodes)
try {
    corv::SzListPtr fields(WLIBCSzListAlloc(1024));
    if (!fields) {
        return -1;
    }
    corv::PipeStreamPtr out(WLIBCPopen(HA_TOOL_CRM_NODE, "r", "--list", nullptr));
    if (!out) {
        return -1;
    }
    std::set<std::string> found;
    bool readFailed = false;
    {
        corv::LineReader lines(out.get());
        readFailed = corv::Lend(fields, [&](SzList **list) {
            for (char *line = lines.Next(); line != nullptr; line = lines.Next()) {
                CollectNode(line, list, found);
            }
            return lines.Failed();
        });
    }
    const int status = WLIBCPclose(out.release());
    if (readFailed || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    nodes.swap(found);
    return static_cast<int>(nodes.size());
} CORV_FAIL_ON_EXCEPTION(-1)

int HACrmNodeOnline(int nodeType)
{
    constexpr unsigned kPauseSeconds = 10;
    constexpr int kLastRound = 4;
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(nodeType, host)) {
        return 1;
    }
    HANodeStatus status = HAGetNodeStatus(nodeType);
    if (status >= HA_NODE_STATUS_UNKNOWN && status <= HA_NODE_STATUS_ONLINE) {
        HA_DEBUG("Remote node is online");
        return 1;
    }
    auto online = [&host] { WLIBCExecl(HA_TOOL_CRM, PROC_FORK_DEFAULT, "node", "online", host, nullptr); };
    WLIBCExecl(HA_TOOL_CRM, PROC_FORK_DEFAULT, "-F", "node", "clearstate", host, nullptr);
    online();
    for (int round = 0;;) {
        status = HAGetNodeStatus(nodeType);
        if (status >= HA_NODE_STATUS_UNKNOWN && status <= HA_NODE_STATUS_NONE) {
            return 1;
        }
        // A node that never comes online gets the first command and four
        // more; one that drops out again right after coming online is
        // retried at once on its fourth drop.
        bool counted = false;
        if (status == HA_NODE_STATUS_ONLINE) {
            // Online only counts when it lasts.
            CORVPlatformSleep(kPauseSeconds);
            status = HAGetNodeStatus(nodeType);
            if (status == HA_NODE_STATUS_ONLINE) {
                return 1;
            }
            HA_NOTICE("node online retry: %d", round);
            if (round == kLastRound - 1) {
                online();
                round = kLastRound;
                counted = true;
            }
        }
        if (!counted) {
            if (round == kLastRound) {
                HA_ERROR("node online timeout: %d", status);
                return 1;
            }
            ++round;
        }
        CORVPlatformSleep(kPauseSeconds);
        online();
    }
}

int HACrmStandby(int nodeType)
{
    constexpr int kRounds = 1202;
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(nodeType, host) || IsRefusedName(host)) {
        return 0;
    }
    HA_DEBUG("%s %d", "HACrmStandby", nodeType);
    WLIBCExec(HA_TOOL_CRM, "node", "standby", host, nullptr);
    // What a standby moves off the node, in the order it is asked about.
    constexpr const char *kMoved[] = {"DUMMY_START", "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"};
    for (int round = 1; round <= kRounds; ++round) {
        if (!corv::ha::ResourcesOnHost(host, corv::ha::Quantifier::kAny, kMoved)) {
            if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
                HA_ERROR("Local has failed CRM operation");
                return 0;
            }
            return 1;
        }
        if (round < kRounds) {
            WLIBCExec(HA_TOOL_CRM, "node", "standby", host, nullptr);
            CORVPlatformSleep(1);
        }
    }
    char flag[kTextSize];
    if (HASnprintf(flag, sizeof flag, "%s-%s", HA_STANDBY_FAILED_PREFIX, host) >= 0) {
        corv::MakeRootFlag(flag);
    }
    HA_ERROR("crm standby timeout (host: %s)", host);
    WLIBCExec(HA_TOOL_CRM, "-F", "node", "clearstate", host);
    return 0;
}

int HACrmWaitAllStarted(void)
{
    constexpr int kEndRounds = 162;
    constexpr int kAllRounds = 12;
    constexpr unsigned kPauseSeconds = 30;
    char local[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_LOCAL_HOST, 0, local, sizeof local) != 0) {
        HA_ERROR("Failed to get local hostname");
        return 0;
    }
    for (int round = 1; round <= kEndRounds; ++round) {
        if (HACrmIsResourceRunning("DUMMY_END") == 1) {
            break;
        }
        if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
            HA_ERROR("Local has failed operation");
            return 0;
        }
        if (round == kEndRounds) {
            HA_ERROR("Timed out on checking %s", "DUMMY_END");
        } else {
            CORVPlatformSleep(kPauseSeconds);
        }
    }
    if (HACrmIsResourceOn(local, "DUMMY_END") == 1) {
        return 1;
    }
    for (int round = 1; round <= kAllRounds; ++round) {
        if (corv::ha::ResourcesOnHost(local, corv::ha::Quantifier::kAll, corv::ha::kStartedResources)) {
            return 1;
        }
        if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
            HA_ERROR("Local has failed operation");
            return 0;
        }
        if (round < kAllRounds) {
            CORVPlatformSleep(kPauseSeconds);
        }
    }
    HA_ERROR("Timed out on checking all end, try to online again");
    HACrmNodeOnline(HA_NODE_LOCAL);
    return 0;
}

int HAUnbindRemote(const char *szArgument)
{
    HA_WARN("HAUnbindRemote");
    const int result = [szArgument] {
        char host[HA_HOSTNAME_SIZE] = {};
        if (HAConfGet(HA_CONF_REMOTE_HOST, 0, host, sizeof host) != 0) {
            HA_ERROR("Failed to get remote hostname");
            return -1;
        }
        if (host[0] == '\0') {
            HA_WARN("No remote already");
            return -1;
        }
        if (IsRefusedName(host)) {
            return -1;
        }
        char message[HA_MSG_UNBIND_SIZE];
        if (HAMessageFormat(message, sizeof message, HA_MSG_UNBIND, szArgument) < 0) {
            HA_ERROR("Failed to prepare ais msg [%s]", szArgument != nullptr ? szArgument : "");
            return -1;
        }
        char heartbeat[20] = {};
        if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, heartbeat, sizeof heartbeat) != 0) {
            HA_ERROR("Failed to get remote hostname");
            return -1;
        }
        const char *nodeId = RemoteNodeId(heartbeat);
        // A peer that was never told stays bound and may be healthy: it is
        // neither waited for, fenced nor deleted.
        if (RunTool({HA_TOOL_CRM_NODE, "--node", host, "--mesg", message}) != 0) {
            HA_ERROR("Failed to send unbind message to %s", host);
            return -1;
        }
        if (nodeId == nullptr) {
            HA_WARN("Unknown remote heartbeat address [%s], skip removing its node id", heartbeat);
        }
        WaitRemoteOffline(host);
        WaitRemoteLost(host);
        DeleteRemoteInfo(host, nodeId);
        return 0;
    }();
    // Also after a failure: rules left for the peer would keep the
    // start-up resource off any node that later takes its name.
    HACrmRemoveConstraints(HA_NODE_REMOTE);
    return result;
}
