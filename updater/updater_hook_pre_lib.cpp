// The bodies of the pre-upgrade hooks: on the active node of a cluster they
// keep a copy of the cluster's disk information, teach the passive node's
// message handler the steps of this upgrade and copy the kernel page-table
// isolation (KPTI) setting to it; on every appliance one re-keys the vault.
#include "exception_barrier.h"
#include "updater_hook.h"
#include "updater_pki_copies.h"

#include "atomic_copy.h"
#include "atomic_rewrite.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "file_util.h"
#include "halib.h"
#include "halib/work_dir.h"
#include "json_ptr.h"
#include "shared_dir.h"
#include "shell_command.h"
#include "system_files.h"
#include "vault.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The tools of the passive-node preparation, from the cluster package when it
// is installed, else the system's built-in copies.
struct ClusterTools {
    const char *control;
    const char *handler;
    const char *rsyncPassword;
};
constexpr ClusterTools kPackageTools = {HA_CONTROL_TOOL, HA_HANDLER_SCRIPT, HA_RSYNC_PASSWORD_FILE};
constexpr ClusterTools kBuiltinTools = {HA_BUILTIN_CONTROL_TOOL, HA_BUILTIN_HANDLER_SCRIPT,
                                        HA_BUILTIN_RSYNC_PASSWORD_FILE};

// The peer's disk information, in the cluster's work directory.
constexpr const char *kInfoHdRemote = HA_WORK_DIR "/info_hd.remote";
constexpr const char *kInfoHdRemoteKept = "/var/lib/ha/info_hd.remote";
// At most this much of an answer goes to the log.
constexpr size_t kAnswerExcerpt = 64;
constexpr const char *kWebApiTool = "/usr/corv/bin/corvwebapi";
constexpr const char *kRsyncTool = "/usr/bin/rsync";
constexpr size_t kToolLineSize = 1024;
constexpr size_t kMessageSize = 512;
// The passive node answers a web-API request within about ten seconds.
constexpr int kAnswerChecks = 42;
constexpr useconds_t kAnswerPauseMicros = 250000;

bool ClusterPackagePresent()
{
    return WLIBCFileIsRegular(HA_PACKAGE_INFO) == 1;
}

// A pipe stream from a tool, closed and waited for on every path.
struct PipeCloser {
    void operator()(FILE *stream) const { WLIBCPclose(stream); }
};
using ToolPipe = std::unique_ptr<FILE, PipeCloser>;

ToolPipe RunToolPiped(const char *szTool, const char *szArgument)
{
    return ToolPipe(WLIBCPopen(szTool, "re", szArgument, static_cast<const char *>(nullptr)));
}

// The first word of a tool's output; false when it cannot run or prints none.
bool ReadToolWord(const char *szTool, const char *szArgument, char (&szWord)[kToolLineSize])
{
    szWord[0] = '\0';
    ToolPipe pipe = RunToolPiped(szTool, szArgument);
    return pipe && std::fscanf(pipe.get(), "%1023s", szWord) == 1;
}

struct JsonReply {
    char *text = nullptr;
    ~JsonReply() { std::free(text); }
};

// A boolean member of a JSON object; false when the object or the member is
// not of that form.
bool JsonBoolMember(json_object *object, const char *szName, bool *pValue)
{
    json_object *member = nullptr;
    if (object == nullptr || !json_object_is_type(object, json_type_object) ||
        !json_object_object_get_ex(object, szName, &member) || !json_object_is_type(member, json_type_boolean)) {
        return false;
    }
    *pValue = json_object_get_boolean(member) != 0;
    return true;
}

// A new, empty working copy of root's, renamed over whatever held the name
// (a link there is replaced, never written through), with the handler's
// own permissions less the write bits of group and others.
bool FreshWorkCopy(const char *szHandler)
{
    struct stat source{};
    const mode_t mode = stat(szHandler, &source) == 0 ? (source.st_mode & 0755) : 0755;
    corv::AtomicRewrite rewrite;
    return rewrite.Open(HA_HANDLER_WORK_COPY) == 0 && rewrite.Commit(0, 0, mode) == 0;
}

// The preparation's steps from the fresh working copy to the push hold an
// exclusive lock on root's own work directory: a second run's fresh copy
// renamed under the first's edit would send the peer an empty handler. The
// second run fails at once rather than waiting on a first one that may hang
// on the peer; the kernel drops the lock of a run that dies.
corv::UniqueFd LockWorkDir()
{
    corv::UniqueFd dir(open(HA_WORK_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!dir.valid() || fstat(dir.get(), &st) != 0 || !corv::IsRootTrusted(st)) {
        return {};
    }
    if (flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
        CORV_LOG("another preparation of the passive node holds %s: not starting a second", HA_WORK_DIR);
        return {};
    }
    return dir;
}

// The branch an edit script inserts, as sed writes it into the handler: the
// script less its address line, each continued line ended.
std::string InsertedBranch(std::string_view script)
{
    std::string branch;
    const size_t first = script.find('\n');
    for (size_t i = first == std::string_view::npos ? script.size() : first + 1; i < script.size(); ++i) {
        if (script[i] == '\\' && i + 1 < script.size() && script[i + 1] == '\n') {
            continue;
        }
        branch += script[i];
    }
    return branch;
}

// The edited working copy goes to the peer, where root runs it, only while it
// is root's own regular file under this one name that nobody else can write
// (a copy swapped after the edit for another account's file, a link or a
// second name of another file is not sent), and only when it holds every
// branch the edit inserted (an empty or unedited copy is not sent either).
bool WorkCopyIsTheEditedOne(const char *const *scripts, int count)
{
    constexpr off_t kMaxHandlerBytes = 4 * 1024 * 1024;
    struct stat st{};
    const corv::UniqueFd fd = corv::OpenRegularNoFollow(HA_HANDLER_WORK_COPY, O_RDONLY, &st, corv::FileOwner::Root);
    if (!fd.valid() || st.st_nlink != 1 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        CORV_LOG("%s is not root's own file any more, not sending it", HA_HANDLER_WORK_COPY);
        return false;
    }
    std::string text(static_cast<size_t>(std::min(st.st_size, kMaxHandlerBytes)), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    for (int i = 0; i < count; ++i) {
        if (text.find(InsertedBranch(scripts[i])) == std::string::npos) {
            CORV_LOG("%s does not hold the edited branches, not sending it", HA_HANDLER_WORK_COPY);
            return false;
        }
    }
    return true;
}

// The start of an answer for the log, printable bytes only: an answer may
// hold anything, and the log is no place for it whole.
std::string Excerpt(const char *szText)
{
    std::string excerpt;
    for (const char *p = szText; *p != '\0'; ++p) {
        if (excerpt.size() == kAnswerExcerpt) {
            return excerpt + "...";
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        excerpt += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return excerpt;
}

// The passive-node preparation of one column of tools. The drbd address pipe
// stays open until the end, as the package's tool expects.
int PassivePreHook(bool package)
{
    if (HAIsRunning() != 1 || HAIsActiveRole() != 1 || ClusterPackagePresent() != package) {
        return 0;
    }
    const ClusterTools &tools = package ? kPackageTools : kBuiltinTools;

    char szStatus[kToolLineSize];
    if (!ReadToolWord(tools.control, "--status", szStatus)) {
        CORV_LOG("Failed to get HA status");
        return -1;
    }
    if (std::strcmp(szStatus, "healthy") != 0) {
        CORV_LOG("HA is not healthy(%s), skip run pre hook", szStatus);
        return 0;
    }
    char szPeer[kToolLineSize];
    if (!ReadToolWord(tools.control, "--remote-name", szPeer) || szPeer[0] == '\0') {
        CORV_LOG("Failed to get remote host name");
        return -1;
    }
    ToolPipe drbd = RunToolPiped(tools.control, "--remote-drbdip");
    char szDrbdIp[kToolLineSize];
    if (!corv::ReadFirstLine(drbd.get(), szDrbdIp, sizeof szDrbdIp, corv::LineEnd::kCut) || szDrbdIp[0] == '\0') {
        CORV_LOG("Failed to get remote drbd ip");
        return -1;
    }

    // The working copy is the first file this hook makes in the cluster's
    // work directory: the directory is made root's own before it.
    corv::UniqueFd lock;
    if (HAWorkDirMake() != 1 || !(lock = LockWorkDir()).valid() || !FreshWorkCopy(tools.handler) ||
        WLIBCExec("/bin/cp", "-f", tools.handler, HA_HANDLER_WORK_COPY, nullptr) != 0) {
        CORV_LOG("Failed to recover file: %s", tools.handler);
        return -1;
    }
    if (package &&
        WLIBCExec(tools.control, "--send-webapi-to-remote", "CORV.Core.Upgrade", "status", "1") != 0) {
        CORV_LOG("Failed to send remote webapi, continue");
    }
    const char *scripts[2] = {};
    if (package) {
        scripts[0] = HAHandlerCheckPatchScript();
        scripts[1] = HAHandlerStartScript();
    } else {
        scripts[0] = HAHandlerPreUpgradeScript();
    }
    // A script that could not be made (out of memory) fails the hook: the
    // peer must not get a handler without it.
    for (int i = 0; i < (package ? 2 : 1); ++i) {
        if (scripts[i] == nullptr || WLIBCExec("/bin/sed", "-i", scripts[i], HA_HANDLER_WORK_COPY, nullptr) != 0) {
            CORV_LOG("Failed to sed file: %s", HA_HANDLER_WORK_COPY);
            return -1;
        }
    }

    if (!WorkCopyIsTheEditedOne(scripts, package ? 2 : 1)) {
        CORV_LOG("Failed to sync the updated handle ais file to remote");
        return -1;
    }
    const std::string port = "--port=" + std::to_string(HA_RSYNC_PORT);
    const std::string passwordFile = std::string("--password-file=") + tools.rsyncPassword;
    const std::string destination = std::string("root@") + szDrbdIp + "::" HA_RSYNC_MODULE;
    if (WLIBCExecl(kRsyncTool, PROC_FORK_DEFAULT, port.c_str(), "-ltsRcp", passwordFile.c_str(), HA_HANDLER_WORK_COPY,
                   destination.c_str(), static_cast<const char *>(nullptr)) != 0) {
        CORV_LOG("Failed to sync the updated handle ais file to remote");
        return -1;
    }

    if (!package) {
        char szMessage[HA_MSG_MAX_COLUMNS + 1];
        const std::string node = std::string("--node=") + szPeer;
        if (HAMessageFormat(szMessage, sizeof szMessage, HA_MSG_PRE_UPGRADE, nullptr) < 0 ||
            WLIBCExec(HA_BIN_CRM_NODE, node.c_str(), (std::string("--mesg=") + szMessage).c_str(), nullptr,
                      nullptr) != 0) {
            CORV_LOG("Failed to send ais to remote");
            return -1;
        }
    }
    return 0;
}

struct SodiumFree {
    void operator()(unsigned char *p) const { sodium_free(p); }
};

int ReKeyVault()
{
    if (VaultIsSupported() != 1) {
        CORV_LOG("UpdateCorvPKIVaultKey fail (open)");
        return -1;
    }
    if (VaultIsCurrentKey() == 1) {
        CORV_LOG("new vault, skip update");
        // Copies stay where the vault was current before; a re-key of ours
        // stopped after its rename left the mark, and its removal is
        // finished now.
        if (OldPkiCopiesMarked()) {
            RemoveOldPkiCopies();
        }
        return 0;
    }
    // Guarded memory, wiped when it is released.
    std::unique_ptr<unsigned char, SodiumFree> block(static_cast<unsigned char *>(sodium_malloc(VAULT_BLOCK_SIZE)));
    if (!block || VaultLoadLegacy(block.get(), VAULT_BLOCK_SIZE) != 1) {
        CORV_LOG("UpdateCorvPKIVaultKey fail (load)");
        return -1;
    }
    // The mark goes first: a stop anywhere after the rename leaves it.
    if (!MarkOldPkiCopies()) {
        CORV_LOG("UpdateCorvPKIVaultKey fail (flush)");
        return -1;
    }
    if (VaultFlush(block.get(), VAULT_BLOCK_SIZE) != 1) {
        CORV_LOG("UpdateCorvPKIVaultKey fail (flush)");
        // Renamed all the same (only a sync failed): the mark stays for the
        // next run to finish.
        if (VaultIsCurrentKey() != 1) {
            UnmarkOldPkiCopies();
        }
        return -1;
    }
    RemoveOldPkiCopies();
    return 0;
}

// The local setting from the web API: 1 enabled, 0 disabled, -1 unknown.
int LocalKptiSetting()
{
    ToolPipe pipe(WLIBCPopen(kWebApiTool, "re", "--exec", "api=CORV.Core.Hardware.SpectreMeltdown", "method=get",
                             "version=1", static_cast<const char *>(nullptr)));
    if (!pipe) {
        CORV_LOG("Failed to get KPTI setting");
        return -1;
    }
    JsonReply reply;
    if (PipeReadAll(pipe.get(), &reply.text) <= 1) {
        CORV_LOG("Failed to read process output");
        return -1;
    }
    corv::JsonPtr root(json_tokener_parse(reply.text));
    json_object *data = nullptr;
    bool enabled = false;
    if (!root || !json_object_is_type(root.get(), json_type_object) ||
        !json_object_object_get_ex(root.get(), "data", &data) ||
        !JsonBoolMember(data, "enable_spectre_meltdown_mitigation", &enabled)) {
        CORV_LOG("Failed to check KPTI resposne");
        return -1;
    }
    return enabled ? 1 : 0;
}

} // namespace

int PipeReadAll(FILE *stream, char **pText)
{
    if (stream == nullptr || pText == nullptr || *pText != nullptr) {
        CORV_LOG("Bad parameters");
        return 0;
    }
    constexpr size_t kChunk = 1024;
    size_t capacity = kChunk;
    char *text = static_cast<char *>(std::calloc(1, capacity));
    if (text == nullptr) {
        CORV_LOG("Can't calloc: %m");
        return 0;
    }
    size_t length = 0;
    for (;;) {
        const size_t got = std::fread(text + length, 1, kChunk, stream);
        length += got;
        if (got < kChunk) {
            break;
        }
        char *grown = static_cast<char *>(std::realloc(text, capacity + kChunk));
        if (grown == nullptr) {
            CORV_LOG("Can't realloc: %m");
            std::free(text);
            return 0;
        }
        text = grown;
        capacity += kChunk;
    }
    if (std::ferror(stream)) {
        CORV_LOG("Can't read from pipe: %m");
        std::free(text);
        return 0;
    }
    text[length] = '\0';
    if (char *fitted = static_cast<char *>(std::realloc(text, length + 1))) {
        text = fitted;
    } else {
        // The text is whole; only the spare room stays allocated.
        CORV_LOG("Can't realloc: %m");
    }
    *pText = text;
    return static_cast<int>(length + 1);
}

int HASnprintfBounded(char *szBuffer, size_t cbBuffer, const char *szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    const bool whole = corv::FormatWholeV(szBuffer, std::min<size_t>(cbBuffer, kMessageSize), szFormat, args);
    va_end(args);
    return whole ? static_cast<int>(std::strlen(szBuffer)) : -1;
}

int UpdateCorvPKIVaultKey(void)
try {
    if (sodium_init() < 0) {
        return -1;
    }
    const int result = ReKeyVault();
    if (VaultFixPermission() != 1) {
        CORV_LOG("UpdateCorvPKIVaultKey fail (close)");
    }
    return result;
} CORV_FAIL_ON_EXCEPTION(-1)

int HAInfoHdRemoteCopy(void)
try {
    // What a copy of ours stopped by a power cut left beside the name goes
    // even when there is nothing to copy now ("/tmp" is empty after it).
    corv::RemoveStaleRewrites(kInfoHdRemoteKept);
    if (HAIsRunning() != 1) {
        return 0;
    }
    // Only root's own regular file that no one else may write, in root's own
    // work directory, opened without following a link or blocking; the copy
    // is written beside the name, synced and renamed over it.
    corv::UniqueFd source;
    if (HAWorkDirIsRootOnly() == 1) {
        source = corv::OpenRegularNoFollow(kInfoHdRemote, O_RDONLY, nullptr, corv::FileOwner::Root);
    }
    if (!source.valid() || corv::AtomicCopy(source.get(), kInfoHdRemoteKept) != 0) {
        CORV_LOG("Failed to copy /tmp/ha/info_hd.remote");
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(0)

int HAPassivePreHookPackage(void)
try {
    return PassivePreHook(true);
} CORV_FAIL_ON_EXCEPTION(-1)

int HAPassivePreHookBuiltin(void)
try {
    return PassivePreHook(false);
} CORV_FAIL_ON_EXCEPTION(-1)

int RemoteKPTISet(int enable)
try {
    const bool package = ClusterPackagePresent();
    const char *szControl = package ? HA_LINKED_CONTROL_TOOL : HA_BUILTIN_CONTROL_TOOL;
    const char *szMessageTool = package ? HA_LINKED_CRM_NODE : HA_SYSTEM_CRM_NODE;

    char szPeer[kToolLineSize];
    {
        ToolPipe pipe = RunToolPiped(szControl, "--remote-name");
        if (!corv::ReadFirstLine(pipe.get(), szPeer, sizeof szPeer, corv::LineEnd::kCut) || szPeer[0] == '\0') {
            CORV_LOG("Failed to get remote host name");
            CORV_LOG("Failed to get remote hostname");
            return 0;
        }
    }
    char szMessage[kMessageSize];
    if (HASnprintfBounded(szMessage, sizeof szMessage,
                          "API_REQ %8d--exec api=CORV.Core.Hardware.SpectreMeltdown method=set version=1 "
                          "enable_spectre_meltdown_mitigation=%s",
                          static_cast<int>(getpid()), enable ? "true" : "false") < 0) {
        CORV_LOG("Buffer too small");
        return 0;
    }
    char szAnswer[kMessageSize];
    if (HASnprintfBounded(szAnswer, sizeof szAnswer, HA_WEBAPI_ANSWER_FORMAT, static_cast<int>(getpid())) < 0) {
        CORV_LOG("Buffer too small");
        return 0;
    }
    // The answer comes into the cluster's work directory: made root's own
    // before the request, so that nobody but root can put a name in it.
    if (HAWorkDirMake() != 1) {
        return 0;
    }
    // An answer left from an earlier request of a process with this pid must
    // not pass for the peer's.
    unlink(szAnswer);
    if (WLIBCExec(szMessageTool, "--node", szPeer, "--mesg", szMessage) != 0) {
        CORV_LOG("Command failure");
        return 0;
    }
    // Whatever appears under the name counts as there (a link too: it is
    // refused below, not waited out).
    struct stat st{};
    bool answered = lstat(szAnswer, &st) == 0;
    for (int check = 1; !answered && check < kAnswerChecks; ++check) {
        CORVPlatformUsleep(kAnswerPauseMicros);
        answered = lstat(szAnswer, &st) == 0;
    }
    if (!answered) {
        CORV_LOG("No response: %s", szAnswer);
        return 0;
    }
    JsonReply reply;
    {
        // Only root's own regular file, never read through a link: another
        // file's content must not reach the log.
        corv::UniqueFd fd = corv::OpenRegularNoFollow(szAnswer, O_RDONLY, &st, corv::FileOwner::Root);
        corv::FilePtr answer(fd.valid() ? fdopen(fd.get(), "r") : nullptr);
        if (answer) {
            fd.release();
        }
        if (!answer) {
            CORV_LOG("Can't open remote response file: %s", szAnswer);
            unlink(szAnswer);
            return 0;
        }
        const int read = PipeReadAll(answer.get(), &reply.text);
        unlink(szAnswer);
        if (read == 0) {
            CORV_LOG("Can't read remote response: %s", szAnswer);
            return 0;
        }
    }
    corv::JsonPtr root(json_tokener_parse(reply.text));
    bool success = false;
    if (!JsonBoolMember(root.get(), "success", &success) || !success) {
        CORV_LOG("WebAPI failure: %s", Excerpt(reply.text).c_str());
        return 0;
    }
    return 1;
} CORV_FAIL_ON_EXCEPTION(0)

int KPTISettingSync(void)
{
    if (HAIsRunning() != 1 || HAIsActiveRole() != 1) {
        return 0;
    }
    CORV_LOG("Start synchronizing KPTI setting");
    if (HAHasPassiveNode() == 0) {
        CORV_LOG("Cluster without passive server, skip synchronizing KPTI setting");
        return 0;
    }
    if (WLIBCFileCheckKeyValue(corv::kBoardConf, "support_spectre_meltdown_mitigation", "yes", 0) != 1) {
        CORV_LOG("Do not support KPTI");
        return 0;
    }
    CORV_LOG("Retrieving KPTI setting");
    const int enabled = LocalKptiSetting();
    if (enabled < 0) {
        CORV_LOG("Failed to get local KPTI setting");
        return -1;
    }
    CORV_LOG("KPTI setting: %s", enabled ? "enabled" : "disabled");
    CORV_LOG("Setting remote KPTI");
    if (RemoteKPTISet(enabled) != 1) {
        CORV_LOG("Failed to set remote KPTI");
        return -1;
    }
    CORV_LOG("Succeeded in synchronizing KPTI setting");
    return 0;
}
