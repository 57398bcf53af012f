// The pre-upgrade compatibility check: before the upgrade service installs a
// patch it runs the patch's updater with "-p", which tells the user, in the
// user's language, why the upgrade must not go on (a block) or what to know
// first (soft notes), through the verdict file.
#include "exception_barrier.h"
#include "updater_compatibility.h"

#include "atomic_rewrite.h"
#include "container_ptr.h"
#include "corelib.h"
#include "corv_conventions.h"
#include "halib.h"
#include "malloc_ptr.h"
#include "shared_dir.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_patch_trust.h"
#include "volume_rows.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char *kDefaultLanguage = "enu";
constexpr uint64_t kIscsiSpareBytes = 0x6400000; // 100 MiB
constexpr int32_t kLastBuildNeedingIntermediate = 7320;
constexpr int32_t kLastBuildWithLdapConflict = 15016;
constexpr long kFirstGoodReelbayBuild = 1555;
constexpr const char *kPackageTool = "/usr/corv/bin/corvpkg";
constexpr const char *kScaleOutPackage = "Widefold";
constexpr const char *kSkipDrCheckFlag = "/tmp/.skip_dr_upgrade_check";
constexpr const char *kCznmTool = "/var/packages/Docker/target/tool/cznmctl";
constexpr const char *kReelbayInfo = "/var/packages/Reelbay/INFO";
constexpr const char *kGridlaneInfo = "/var/packages/Gridlane/INFO";
constexpr const char *kSyncwellInfo = "/var/packages/Syncwell/INFO";
constexpr const char *kListItem = "<li style=\"list-style-position: inside;\">%s</li>";

// Sizes of the buffers the texts and verdict parts are formatted into.
constexpr size_t kTextSize = 512;
constexpr size_t kLongTextSize = 1024;
constexpr size_t kReasonSize = 8192;
constexpr size_t kItemsSize = 2048;
constexpr size_t kVersionTextSize = 128;

struct PackageRow {
    const char *szId;
    const char *szName;
};
// Packages that stop working on the new system.
constexpr PackageRow kIncompatiblePackages[] = {
    {"Mailhook", "Mail Hook"},
    {"Photoloom", "Photo Loom"},
    {nullptr, nullptr},
};
// Packages the new system will never run again.
constexpr PackageRow kNeverSupportedPackages[] = {
    {"Audiocrest", "Audio Crest"},
    {"Chatwell", "Chat Well"},
    {"Cloudferry", "Cloud Ferry"},
    {"Mediastack", "Media Stack"},
    {"Notepine", "Note Pine"},
    {nullptr, nullptr},
};

std::string Cut(std::string_view text, size_t cbLimit)
{
    return UPDTCompatCutText(text, cbLimit);
}

void LogWithError(const char *szWhat)
{
    CORV_LOG("%s [0x%04X %s:%d]", szWhat, WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
             WLIBCErrLineGet());
}

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The bytes of a UTF-8 character that begins with this byte; 0 for a byte
// that begins none (a continuation byte, or one UTF-8 never uses).
size_t Utf8Length(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    return 0;
}

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whatever is at the verdict's path goes: an old verdict, a file or link
// another account put there, or a directory that would stand in the way of
// every verdict (moved aside whole, never emptied: it may be a mount). False
// after logging when something is left.
bool RemoveVerdictPath()
{
    if (unlink(UPDT_VERDICT_FILE) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno == EISDIR) {
        if (corv::MoveAside(UPDT_VERDICT_FILE)) {
            return true;
        }
        CORV_LOG("Failed to move the directory %s aside", UPDT_VERDICT_FILE);
        return false;
    }
    CORV_LOG("Failed to remove %s, err=%m", UPDT_VERDICT_FILE);
    return false;
}

// The verdict's lines, "key=value", in the order given. The verdict is
// written whole or not at all, and only into a file this process created:
// a new file made exclusively beside the path, written, synced and given to
// root with mode 0644, then renamed over the path. Whatever another account
// put at the path (a file of its own, a link) is replaced and never written
// through. True when the verdict is in place; false after logging, with no
// verdict and no new file left.
using VerdictLines = std::vector<std::pair<const char *, std::string>>;
bool WriteVerdict(const VerdictLines &lines)
{
    std::string content;
    for (const auto &[szKey, value] : lines) {
        content += szKey;
        content += '=';
        for (char c : value) {
            if (!IsControl(c)) {
                content += c;
            }
        }
        content += '\n';
    }
    corv::AtomicRewrite verdict;
    int code = verdict.Open(UPDT_VERDICT_FILE);
    if (code == 0 && fwrite(content.data(), 1, content.size(), verdict.Stream()) != content.size()) {
        code = ERR_WRITE;
    }
    // A rename never replaces a directory: one planted at the path goes.
    struct stat st{};
    if (code == 0 && lstat(UPDT_VERDICT_FILE, &st) == 0 && S_ISDIR(st.st_mode) && !RemoveVerdictPath()) {
        code = ERR_RENAME;
    }
    if (code == 0) {
        code = verdict.Commit(geteuid(), getegid(), 0644);
    }
    if (code != 0) {
        CORV_LOG("Failed to write the verdict %s, err=%m", UPDT_VERDICT_FILE);
        CORV_ERR_SET(code);
        LogWithError("Failed to set key value");
        return false;
    }
    return true;
}

// What one run of the check reads and writes.
class Check {
public:
    explicit Check(UPDTCompatDir dir, const std::string &language)
        : dir_(std::move(dir)), stringsName_("/texts/" + language + "/strings")
    {
    }

    const UPDTCompatDir &Dir() const { return dir_; }
    // The strings file's name for the log.
    std::string StringsPath() const { return dir_.shown + stringsName_; }

    // The strings file comes with the patch: it is read only as the regular
    // file it was when opened (never a FIFO that would hang the check),
    // through the descriptor's own name. Its texts are the verdict, so it
    // counts only as a member of a patch does.
    bool OpenStrings()
    {
        strings_ = UPDTCompatPatchFile(dir_, stringsName_.substr(1));
        if (!strings_.valid()) {
            return false;
        }
        readPath_ = "/proc/self/fd/" + std::to_string(strings_.get());
        return true;
    }

    // A text of the strings file as it is written there, cut to its buffer
    // of cbBuffer bytes; empty when the key cannot be read.
    std::string Raw(const char *szKey, size_t cbBuffer) const
    {
        // Sized first: a text longer than its buffer is cut, never dropped,
        // since an empty text would lift a block.
        const int cbValue = WLIBCFileGetKeyValue(readPath_.c_str(), szKey, nullptr, 0, 0);
        if (cbValue > 0) {
            std::string buf(static_cast<size_t>(cbValue), '\0');
            if (WLIBCFileGetKeyValue(readPath_.c_str(), szKey, buf.data(), cbValue, 0) > 0) {
                buf.resize(strlen(buf.c_str()));
                return Cut(buf, cbBuffer);
            }
        }
        CORV_LOG("Failed to find key [0x%04X %s:%d]", WLIBCErrCodeGet(), corv::PrintableFile(WLIBCErrFileGet()),
                 WLIBCErrLineGet());
        return {};
    }

    // A text used as it stands.
    std::string Text(const char *szKey, size_t cbBuffer = kTextSize) const
    {
        return UPDTCompatFillText(Raw(szKey, cbBuffer), {}, cbBuffer);
    }

    // A text with placeholders, filled into a buffer of cbResult bytes.
    std::string Format(const char *szKey, const std::vector<std::string_view> &values, size_t cbResult) const
    {
        return UPDTCompatFillText(Raw(szKey, kTextSize), values, cbResult);
    }

    // A hard block: the reason, then that the upgrade cannot go on.
    static int Block(const std::string &reason)
    {
        WriteVerdict({{"reason", reason}, {"can_continue", "no"}});
        return UPDT_COMPAT_REASON;
    }

private:
    UPDTCompatDir dir_;
    std::string stringsName_;
    corv::UniqueFd strings_;
    std::string readPath_;
};

const char *MinimumVersion(int32_t version, int32_t build)
{
    if (version <= 200) {
        return "2.1";
    }
    if (version <= 402) {
        return "4.3";
    }
    if (version < 500) {
        return "5.0";
    }
    return build > 5564 ? "6.0-7321" : "5.2-5565";
}

// The installed system's version record; false after logging.
bool ReadInstalledSystem(SYSVERINFO *pSys, const char *szLogEnd = "")
{
    int error = 0;
    if (UPDTGetSysVerInfo("/", pSys, &error) != 0) {
        CORV_LOG("Failed to get system info, errorNum = %d%s", error, szLogEnd);
        return false;
    }
    return true;
}

// 0 to go on, else the check's result.
int CheckInstalledVersion(const Check &check)
{
    SYSVERINFO sys{};
    if (!ReadInstalledSystem(&sys)) {
        CORV_LOG("Failed to parse version to update");
        return UPDT_COMPAT_REASON;
    }
    if (sys.buildNumber > kLastBuildNeedingIntermediate) {
        return 0;
    }
    CORV_LOG("orgZNMVersion=%d", sys.version);
    char szVersion[kVersionTextSize];
    snprintf(szVersion, sizeof szVersion, "%s %s", sys.szOsName, MinimumVersion(sys.version, sys.buildNumber));
    const std::string reason = check.Format("not_enough_version", {szVersion}, kReasonSize);
    if (reason.empty()) {
        // Without a text there is nothing to tell the user; a "no" without a
        // reason would stay behind in the verdict file if a later step ends
        // the check early, so none is written.
        CORV_LOG("no text for the version that is not enough, the check goes on");
        return 0;
    }
    WriteVerdict({{"can_continue", "no"}, {"reason", reason}});
    CORV_LOG("Version not enough");
    return UPDT_COMPAT_REASON;
}

// A volume's LUN configuration with at least one LUN section.
bool HasIscsiLun(const char *szMountPoint, bool *pFailed)
{
    std::string conf = std::string(szMountPoint) + "/@iSCSITrg/iscsi_lun.conf";
    if (!WLIBCFileIsRegular(conf.c_str())) {
        conf = std::string(szMountPoint) + "/@iSCSI/LUN/iscsi_lun.conf";
        if (!WLIBCFileIsRegular(conf.c_str())) {
            return false;
        }
    }
    corv::SzListPtr sections(WLIBCSzListAlloc(512));
    if (!sections) {
        LogWithError("Failed to allocate memory for list.");
        *pFailed = true;
        return false;
    }
    return corv::Lend(sections, [&](SzList **pList) { return WLIBCFileEnumSection(conf.c_str(), pList); }) > 0;
}

int CheckIscsiSpace(const Check &check)
{
    corv::VolInfoPtr volumes(CORVVolumeMountVolAllEnum(0, VOLUME_LOC_INTERNAL_ALL, 0));
    for (const VolInfo *vol = volumes.get(); vol != nullptr; vol = vol->next) {
        if (vol->cbAvail > kIscsiSpareBytes) {
            continue;
        }
        bool failed = false;
        const bool lun = HasIscsiLun(vol->szMountPoint, &failed);
        if (failed) {
            CORV_LOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
            return UPDT_COMPAT_REASON;
        }
        if (!lun) {
            continue;
        }
        CORV_LOG("Out of free space for iSCSI LUN updater. root path: %s", vol->szMountPoint);
        char szMountPoint[32];
        snprintf(szMountPoint, sizeof szMountPoint, "%s", vol->szMountPoint);
        Check::Block(Cut(check.Text("full_volume_desc") + "<br>[" + szMountPoint + "]", kReasonSize));
        CORV_LOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
        return UPDT_COMPAT_REASON;
    }
    return 0;
}

int CheckClusterLdap(const Check &check)
{
    if (!HAIsRunning()) {
        return 0;
    }
    SYSVERINFO sys{};
    if (!ReadInstalledSystem(&sys)) {
        CORV_LOG("Failed to check ldap server enable state.");
        return UPDT_COMPAT_REASON;
    }
    if (sys.buildNumber > kLastBuildWithLdapConflict || !CORVServiceIsEnabled("ldap-server")) {
        return 0;
    }
    Check::Block(check.Text("ldap_with_twh_desc") + "<br>");
    CORV_LOG("Failed to check ldap server enable state.");
    return UPDT_COMPAT_REASON;
}

int CheckClusterPackages(const Check &check)
{
    if (!HAIsRunning()) {
        return 0;
    }
    std::string conflicts;
    if (WLIBCExec(kPackageTool, "version", kScaleOutPackage, nullptr, nullptr) == 0) {
        conflicts += conflicts.empty() ? kScaleOutPackage : std::string(", ") + kScaleOutPackage;
    }
    if (conflicts.empty()) {
        return 0;
    }
    Check::Block(check.Format("not_supported_pkg_for_twh", {conflicts}, kTextSize));
    CORV_LOG("Failed to check if any conflict pkg exists.");
    return UPDT_COMPAT_REASON;
}

int CheckDisasterRecovery(const Check &check)
{
    // Lifting the block is root's to say: another account's file, link or
    // anything else at the name in the shared "/tmp" does not.
    if (!WLIBCConfSystemdrRunning() || corv::IsRootFlag(kSkipDrCheckFlag)) {
        return 0;
    }
    Check::Block(check.Text("block_new_znm_dr_desc") + "<br>");
    CORV_LOG("Failed to upgrade due to some reason in K9DR.");
    return UPDT_COMPAT_REASON;
}

int CheckContainerEdition(const Check &check)
{
    if (!WLIBCFileIsRegular(kCznmTool) || WLIBCExec(kCznmTool, "--check-cznm-exist", nullptr, nullptr, nullptr) != 0) {
        return 0;
    }
    Check::Block(check.Text("ZNM7_not_support_cznm", kLongTextSize));
    CORV_LOG("Failed to upgrade because CZNM exists.");
    return UPDT_COMPAT_REASON;
}

// The tokens of a package's "version" split at szDelim; false after
// logging when they cannot be had (the messages name the package).
struct VersionMessages {
    const char *szRead;
    const char *szToken;
    const char *szEmpty;
};
bool PackageVersionTokens(const char *szInfo, const char *szDelim, const VersionMessages &messages,
                          corv::SzListPtr &tokens)
{
    char szVersion[32] = "";
    if (WLIBCFileGetKeyValue(szInfo, "version", szVersion, sizeof szVersion, 0) < 0) {
        LogWithError(messages.szRead);
        return false;
    }
    tokens.reset(WLIBCSzListAlloc(512));
    if (!tokens) {
        LogWithError("Failed to allocate memory");
        return false;
    }
    const int count = corv::Lend(tokens, [&](SzList **pList) { return WLIBCStrTok(szVersion, szDelim, pList); });
    if (count < 0) {
        CORV_LOG("%s %s. [0x%04X %s:%d]", messages.szToken, szVersion, WLIBCErrCodeGet(),
                 corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
        return false;
    }
    if (count == 0) {
        CORV_LOG("%s %s", messages.szEmpty, szVersion);
        return false;
    }
    return true;
}

int CheckVideoPackage(const Check &check)
{
    if (access(kReelbayInfo, F_OK) != 0) {
        CORV_LOG("Reelbay INFO access failed");
        return 0;
    }
    corv::SzListPtr tokens;
    if (!PackageVersionTokens(kReelbayInfo, "-",
                              {"Failed to get Reelbay's version", "Failed to get Reelbay token from",
                               "Failed to get Reelbay version from"},
                              tokens)) {
        CORV_LOG("Failed to parse version to update");
        return UPDT_COMPAT_REASON;
    }
    if (tokens->count >= 2 && strtol(WLIBCSzListGet(tokens.get(), 1), nullptr, 10) >= kFirstGoodReelbayBuild) {
        return 0;
    }
    SYSVERINFO sys{};
    if (!ReadInstalledSystem(&sys, ". ")) {
        sys.szOsName[0] = '\0';
    }
    Check::Block(check.Format("update_to_new_reelbay", {sys.szOsName, sys.szOsName}, kLongTextSize));
    CORV_LOG("Version not enough: Reelbay");
    return UPDT_COMPAT_REASON;
}

// The installed packages of a table, as list items.
void PushPresentPackages(const PackageRow *table, corv::SzListPtr &list)
{
    for (const PackageRow *row = table; row->szId != nullptr; ++row) {
        const std::string enabled = std::string("/var/packages/") + row->szId + "/enabled";
        if (!WLIBCFileIsRegular(enabled.c_str())) {
            continue;
        }
        char szItem[256];
        snprintf(szItem, sizeof szItem, kListItem, row->szName);
        if (corv::Lend(list, [&](SzList **pList) { return WLIBCSzListPush(pList, szItem); }) < 0) {
            CORV_LOG("Failed to append %s to list", row->szId);
        }
    }
}

std::string JoinItems(const SzList *list, const char *szFailure)
{
    char szItems[kItemsSize];
    if (WLIBCSzListDump2Str(list, "", szItems, sizeof szItems) < 0) {
        CORV_LOG("%s", szFailure);
        return {};
    }
    return szItems;
}

std::string PackageNote(const Check &check, const SzList *incompatible, const SzList *never)
{
    if (incompatible->count == 0 && never->count == 0) {
        return {};
    }
    const std::string incompatibleHeading = check.Text("incompatible_desc");
    const std::string neverHeading = check.Text("never_support_desc");
    const std::string incompatibleItems = JoinItems(incompatible, "Failed to dump incompatible list to string");
    const std::string neverItems = JoinItems(never, "Failed to dump never_support list to string");
    std::string section;
    if (incompatible->count > 0) {
        section += incompatibleHeading + incompatibleItems + "<br>";
    }
    if (never->count > 0) {
        section += neverHeading + neverItems + "<br>";
    }
    return Cut(section, kReasonSize);
}

std::string DocumentSuiteNote(const Check &check)
{
    if (access(kGridlaneInfo, F_OK) != 0) {
        return {};
    }
    corv::SzListPtr tokens;
    if (!PackageVersionTokens(kGridlaneInfo, ".",
                              {"Failed to get Folioset version", "Failed to get Folioset token from",
                               "Failed to get Folioset version from"},
                              tokens)) {
        return {};
    }
    const long major = strtol(WLIBCSzListGet(tokens.get(), 0), nullptr, 10);
    if (major == 0 || major > 2) {
        return {};
    }
    const char *szKey =
        WLIBCFileIsRegular(kSyncwellInfo) ? "update_to_folioset3_and_replace_cloud" : "update_to_folioset3";
    return check.Text(szKey) + "<br>";
}

int SoftChecks(const Check &check)
{
    corv::SzListPtr incompatible(WLIBCSzListAlloc(512));
    corv::SzListPtr never(WLIBCSzListAlloc(512));
    if (!incompatible || !never) {
        CORV_LOG("Failed to allocate list");
        CORV_LOG("soft check failed");
        return UPDT_COMPAT_REASON;
    }
    PushPresentPackages(kIncompatiblePackages, incompatible);
    PushPresentPackages(kNeverSupportedPackages, never);
    const std::string packages = PackageNote(check, incompatible.get(), never.get());

    PATCHVERINFO patch{};
    int error = UPDT_ERR_PATCH_VERSION;
    // Its build decides the databases' intervals and the version rule: one
    // that does not count is as none.
    const bool versionCounts = UPDTCompatPatchFile(check.Dir(), "VERSION").valid();
    if (!versionCounts || UPDTGetPatchVerInfo(check.Dir().path.c_str(), &patch, &error) != 0) {
        CORV_LOG("Failed to get patch info, errorNum = %d", error);
        CORV_LOG("soft check failed");
        return UPDT_COMPAT_REASON;
    }
    std::string space;
    if (CheckPackageSizeFullVolume(patch.packageExtractSize) != 0) {
        space = check.Text("full_volume_desc") + "<br>";
    }
    const std::string documents = DocumentSuiteNote(check);
    std::string drives;
    if (UPDTCompatDiskStep(check.Dir(), patch.buildNumber)) {
        drives = check.Text("fwupgrade_upgrade_znm_warning", kLongTextSize) + "<br>";
    }

    const std::string reason = Cut(packages + space + documents + drives, kReasonSize);
    if (!WriteVerdict({{"leading_note", check.Text("must_read_description_short", kLongTextSize)},
                       {"can_continue", "yes"},
                       {"reason", reason}})) {
        // No verdict: the service must not take the check for one that
        // found nothing to say.
        return UPDT_COMPAT_REASON;
    }
    if (reason.empty()) {
        return 0;
    }
    CORV_LOG("Inform user or block update flow");
    return UPDT_COMPAT_REASON;
}

// The updater's own directory, held open: its texts, databases and archive
// are the check's word, so it counts only as the update flow takes a patch
// directory: root's own, not a link, that no other account can write (else
// a verdict would be another account's choice); and everything is then
// read in the directory judged, never through its name again. The programs
// the check starts run with "/" as their working directory, so they too
// are given names that reach it from the top: "/proc/<pid>/fd/<n>".
bool ProgramDirectory(corv::UniqueFd *pHeld, UPDTCompatDir *pDir)
{
    corv::MallocPtr<char> copy = corv::DupString(gszProgramPath);
    if (!copy) {
        CORV_LOG("Failed to strdup, err=%m");
        return false;
    }
    const char *szDir = dirname(copy.get());
    corv::UniqueFd held = UPDTPatchDirOpen(szDir);
    if (!held.valid()) {
        if (errno != EPERM) {
            CORV_LOG("Failed to resolve the directory of %s, err=%m", gszProgramPath);
        }
        return false;
    }
    const std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held.get());
    char szShown[PATH_MAX];
    const ssize_t cbShown = readlink(path.c_str(), szShown, sizeof szShown);
    if (cbShown <= 0 || static_cast<size_t>(cbShown) >= sizeof szShown) {
        CORV_LOG("Failed to resolve the directory of %s, err=%m", gszProgramPath);
        return false;
    }
    *pHeld = std::move(held);
    *pDir = {path, std::string(szShown, static_cast<size_t>(cbShown))};
    return true;
}

} // namespace

corv::UniqueFd UPDTCompatPatchFile(const UPDTCompatDir &dir, const std::string &name, bool bDirectory)
try {
    const std::string shown = dir.shown + "/" + name;
    const corv::UniqueFd top(open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) {
        CORV_LOG("%s cannot be looked at [%m]: it is not read", shown.c_str());
        return {};
    }
    struct stat st{};
    const char *why = nullptr;
    corv::UniqueFd file = UPDTPatchMemberOpen(top.get(), name.c_str(), &st, &why);
    if (!file.valid()) {
        if (errno != ENOENT && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
            CORV_LOG("%s is not a regular file", shown.c_str());
        } else if (errno != ENOENT) {
            CORV_LOG("%s is not root's own file that no other account may write (%s, mode 0%o, owner %u): it is not "
                     "read",
                     shown.c_str(), why != nullptr ? why : "not to be looked at", static_cast<unsigned>(st.st_mode),
                     static_cast<unsigned>(st.st_uid));
        }
        return {};
    }
    if (fstat(file.get(), &st) != 0 || (!bDirectory && !S_ISREG(st.st_mode))) {
        CORV_LOG("%s is not a regular file", shown.c_str());
        errno = EPERM;
        return {};
    }
    return file;
} CORV_FAIL_ON_EXCEPTION(corv::UniqueFd())

std::string UPDTCompatFillText(std::string_view text, const std::vector<std::string_view> &values, size_t cbLimit)
{
    std::string out;
    auto append = [&out](std::string_view part) {
        for (char c : part) {
            if (!IsControl(c)) {
                out += c;
            }
        }
    };
    size_t next = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char following = at + 1 < text.size() ? text[at + 1] : '\0';
        if (text[at] == '%' && following == '%') {
            out += '%';
            ++at;
        } else if (text[at] == '%' && following == 's' && next < values.size()) {
            append(values[next++]);
            ++at;
        } else {
            append(text.substr(at, 1));
        }
    }
    return Cut(out, cbLimit);
}

std::string UPDTCompatCutText(std::string_view text, size_t cbLimit)
{
    if (cbLimit == 0) {
        return {};
    }
    if (text.size() < cbLimit) {
        return std::string(text);
    }
    size_t end = cbLimit - 1;
    // text[end] is the first byte left out: when it continues a character,
    // the bytes of that character before it go too. Bytes that are no
    // well-formed start of a character are cut as bytes.
    if (IsContinuation(text[end])) {
        for (size_t back = 1; back <= 3 && back <= end; ++back) {
            const auto byte = static_cast<unsigned char>(text[end - back]);
            if (!IsContinuation(static_cast<char>(byte))) {
                if (Utf8Length(byte) > back) {
                    end -= back;
                }
                break;
            }
        }
    }
    return std::string(text.substr(0, end));
}

std::string UPDTCompatLanguage(const char *szLanguage)
{
    const std::string_view language = szLanguage != nullptr ? szLanguage : "";
    bool plain = !language.empty() && language.size() < UPDT_LANGUAGE_SIZE;
    for (char c : language) {
        plain = plain && (isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    }
    if (plain) {
        return std::string(language);
    }
    CORV_LOG("language [%s] is not a folder name of letters, digits, '_' or '-', the texts of %s are used",
             szLanguage != nullptr ? szLanguage : "", kDefaultLanguage);
    return kDefaultLanguage;
}

int UPDTCheckCompatibility(void)
try {
    // The passive node's verdict comes from the active one.
    if (HAIsRunning() && !HAIsActiveRole()) {
        return 0;
    }
    // Removed before anything can fail, so that an old verdict is never
    // taken for this check's (what cannot be removed now is tried again
    // when the verdict is written).
    RemoveVerdictPath();
    corv::UniqueFd held;
    UPDTCompatDir dir;
    if (!ProgramDirectory(&held, &dir)) {
        return UPDT_COMPAT_REASON;
    }
    Check check(std::move(dir), UPDTCompatLanguage(gszLanguage));
    if (!check.OpenStrings()) {
        CORV_LOG("Failed to get strings! %s[0x%04X %s:%d]", check.StringsPath().c_str(), WLIBCErrCodeGet(),
                 corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
        return UPDT_COMPAT_REASON;
    }
    for (int (*step)(const Check &) : {CheckInstalledVersion, CheckIscsiSpace, CheckClusterLdap,
                                       CheckClusterPackages, CheckDisasterRecovery, CheckContainerEdition,
                                       CheckVideoPackage}) {
        if (int result = step(check); result != 0) {
            return result;
        }
    }
    return SoftChecks(check);
} CORV_FAIL_ON_EXCEPTION(UPDT_COMPAT_REASON)
