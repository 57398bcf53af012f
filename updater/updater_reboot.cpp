#include "exception_barrier.h"
#include "updater_reboot.h"

#include "atomic_rewrite.h"
#include "corelib/proc.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "hwlib/external.h"
#include "shell_command.h"
#include "unique_fd.h"
#include "updater.h"
#include "updater_patch_trust.h"

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kDaemonPidFile = "/var/run/hwevd.pid";
constexpr const char *kDaemonName = "hwevd";
constexpr const char *kProgramsDir = "/sbin";
constexpr const char *kReboot = "/sbin/reboot";
constexpr const char *kSavedReboot = "/sbin/reboot.bak";
constexpr const char *kPoweroff = "/sbin/poweroff";
constexpr const char *kHalt = "/sbin/halt";
constexpr const char *kInstalledMarker = "/initrd";
// The updater of the current directory, which takes reboot's place.
constexpr const char *kUpdaterProgram = "updater";
constexpr int kDaemonWaits = 5;
constexpr unsigned kAfterKillSeconds = 3;
constexpr int kEveryDay = 0x7F;

bool IsInstalledSystem()
{
    return access(kInstalledMarker, F_OK) == 0;
}

// The last part of a path, without the mark the kernel adds to the link of
// a program whose file has since been replaced (an update does that).
std::string BaseName(std::string path)
{
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() >= kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// At most size - 1 bytes of a /proc file, NUL-terminated; the count read,
// or -1.
ssize_t ReadProcFile(pid_t pid, const char *szWhat, char *buf, size_t size)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), szWhat);
    corv::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return -1;
    }
    ssize_t got = read(fd.get(), buf, size - 1);
    if (got < 0) {
        return -1;
    }
    buf[got] = '\0';
    return got;
}

enum class PidHolder { kNone, kDaemon, kOther };

// Who the pid of the daemon's pid file is now: nothing running (gone, or
// ended and not yet reaped), the daemon, or another process, whose name
// goes to *pName. The daemon is known by its program, whatever command name
// it runs under, or by the first word of its command line (a multi-call
// program started as "hwevd"); a stale pid file must not get another
// process waited for or killed.
PidHolder HolderOf(pid_t pid, std::string *pName)
{
    char stat[512];
    if (ReadProcFile(pid, "stat", stat, sizeof stat) <= 0) {
        return PidHolder::kNone;
    }
    const char *open = strchr(stat, '(');
    const char *close = strrchr(stat, ')');
    if (open == nullptr || close == nullptr || close < open || close[1] != ' ' || close[2] == 'Z' ||
        close[2] == 'X') {
        return PidHolder::kNone;
    }
    char exe[PATH_MAX];
    const ssize_t cbExe = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    const std::string program = cbExe > 0 ? BaseName(std::string(exe, static_cast<size_t>(cbExe))) : "";
    if (program == kDaemonName) {
        return PidHolder::kDaemon;
    }
    char cmdline[PATH_MAX];
    if (ReadProcFile(pid, "cmdline", cmdline, sizeof cmdline) > 0 && BaseName(cmdline) == kDaemonName) {
        return PidHolder::kDaemon;
    }
    *pName = !program.empty() ? program : std::string(open + 1, close);
    return PidHolder::kOther;
}

// Whether the daemon still runs; logs a pid that now belongs to another
// process.
bool DaemonRuns(pid_t pid)
{
    std::string name;
    switch (HolderOf(pid, &name)) {
    case PidHolder::kDaemon:
        return true;
    case PidHolder::kOther:
        CORV_LOG("%s names process %d [%s], which is not hwevd: not waiting for it", kDaemonPidFile,
                 static_cast<int>(pid), name.c_str());
        return false;
    case PidHolder::kNone:
        break;
    }
    return false;
}

// The daemon would undo the power-on schedule on its way down.
void WaitForDaemon()
{
    const int pid = WLIBCProcPidFileRead(kDaemonPidFile);
    if (pid <= 0) {
        return;
    }
    for (int left = kDaemonWaits; left >= 1; --left) {
        if (!DaemonRuns(pid)) {
            return;
        }
        CORV_LOG("Waiting for hwevd terminatation --- %d", left);
        CORVPlatformSleep(1);
    }
    if (!DaemonRuns(pid)) {
        return;
    }
    CORV_LOG("Send SIGKILL to Hwevd");
    kill(pid, SIGKILL);
    CORVPlatformSleep(kAfterKillSeconds);
}

struct ClockReading {
    uint8_t seconds;
    uint8_t minutes;
    uint8_t hours;
};

// An installed system reads its local time and powers on 2 minutes later;
// the installer reads the board clock and powers on after 1.
bool CurrentTime(ClockReading *now, uint8_t *advance)
{
    if (IsInstalledSystem()) {
        time_t t = CORVPlatformTime(nullptr);
        struct tm local {};
        localtime_r(&t, &local);
        *now = {static_cast<uint8_t>(local.tm_sec), static_cast<uint8_t>(local.tm_min),
                static_cast<uint8_t>(local.tm_hour)};
        *advance = 2;
        return true;
    }
    corv::UniqueFd bios(CORVBiosOpen());
    if (!bios.valid()) {
        CORV_LOG("Failed to get device.");
        return false;
    }
    CORV_BIOS_TIME clock{};
    if (CORVPlatformBiosIoctl(bios.get(), CORV_BIOS_REQ_CURRENT_TIME, &clock) < 0) {
        CORV_LOG("Failed to get current time.");
        return false;
    }
    *now = {clock.seconds, clock.minutes, clock.hours};
    *advance = 1;
    return true;
}

// A whole command line, formatted by the bounded formatter: one that would
// not fit is never run cut short.
class Command {
public:
    Command(const char *szFormat, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, szFormat);
        whole_ = corv::FormatWholeV(text_, sizeof text_, szFormat, args);
        va_end(args);
    }
    bool Whole() const { return whole_; }
    const char *Text() const { return text_; }

private:
    char text_[256];
    bool whole_;
};

// Runs the command; szFailure is logged when it could not be formatted whole
// (-1) or did not exit 0 (its status).
int RunCommand(const Command &command, const char *szFailure)
{
    if (!command.Whole()) {
        CORV_LOG("%s", szFailure);
        return -1;
    }
    int status = UPDTShellStatus(command.Text());
    if (status != 0) {
        CORV_LOG("%s", szFailure);
    }
    return status;
}

struct PowerTool {
    const char *path;
    const char *removeFailure;
    const char *createFailure;
};

// Whether poweroff and halt both stand; the removeFailure of a missing one
// logged.
bool PowerToolsStand(const PowerTool (&tools)[2])
{
    for (const auto &tool : tools) {
        struct stat st {};
        if (lstat(tool.path, &st) != 0) {
            CORV_LOG("%s", tool.removeFailure);
            return false;
        }
    }
    return true;
}

// The programs' directory, synced so that a name just linked or renamed
// there outlives a power cut.
bool SyncProgramsDirectory()
{
    corv::UniqueFd dir(open(kProgramsDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && fsync(dir.get()) == 0;
}

// A file of the run's own beside a program, under the name of a rewrite of
// it, created exclusively and locked while it lives, so that the next run
// can tell one a power cut left (corv::RemoveStaleRewrites removes it).
// Removed again unless renamed over the program.
class Beside {
public:
    explicit Beside(const char *szProgram)
    {
        if (!corv::FormatWhole(name_, sizeof name_, "%s.rewrite-XXXXXX", szProgram)) {
            return;
        }
        fd_.reset(mkostemp(name_, O_CLOEXEC));
        if (!fd_.valid()) {
            return;
        }
        // Still named once locked: not taken for a stale one in between.
        struct stat st {};
        const bool locked = flock(fd_.get(), LOCK_EX) == 0 && fstat(fd_.get(), &st) == 0;
        named_ = !locked || st.st_nlink > 0;
        held_ = locked && named_;
    }
    ~Beside()
    {
        if (named_) {
            unlink(name_);
        }
    }
    Beside(const Beside &) = delete;
    Beside &operator=(const Beside &) = delete;

    bool Held() const { return held_; }
    const char *Name() const { return name_; }
    int Fd() const { return fd_.get(); }
    // Renamed over szProgram, the directory synced.
    bool RenameOver(const char *szProgram)
    {
        if (rename(name_, szProgram) != 0) {
            return false;
        }
        named_ = false;
        return SyncProgramsDirectory();
    }

private:
    char name_[PATH_MAX] = {};
    corv::UniqueFd fd_;
    bool named_ = false;
    bool held_ = false;
};

// A link made beside a program is named after the run's own file there
// with this added, and lives no longer than that file.
constexpr const char *kLinkSuffix = ".link";

// Puts a copy of szSource at szTarget: the copy command writes it into a
// file of the run's own beside szTarget, and only the synced copy is
// renamed over szTarget. The name holds the old program or the new one at
// every instant. 0, the copy's exit status, or -1, szFailure logged.
int CopyOver(const char *szSource, const char *szTarget, const char *szFailure)
{
    Beside copy(szTarget);
    int status = copy.Held() ? RunCommand(Command("/bin/cp -af %s %s", szSource, copy.Name()), szFailure) : -1;
    if (status == 0 && (fsync(copy.Fd()) != 0 || !copy.RenameOver(szTarget))) {
        status = -1;
    }
    if (status == -1) {
        CORV_LOG("%s", szFailure);
    }
    return status;
}

// Makes szTarget anew as a link: makeLink(name) makes it beside szTarget,
// at a name of the run's own (it fails where anything stands), and only
// then is it renamed over szTarget. The name holds the old program or the
// link at every instant. 0, what makeLink gave, or -1; szFailure logged.
template <typename MakeLink>
int LinkOver(const char *szTarget, const char *szFailure, MakeLink makeLink)
{
    Beside reserved(szTarget);
    char link[PATH_MAX];
    int status =
        reserved.Held() && corv::FormatWhole(link, sizeof link, "%s%s", reserved.Name(), kLinkSuffix) ? makeLink(link)
                                                                                                      : -1;
    if (status == 0 && rename(link, szTarget) != 0) {
        unlink(link);
        status = -1;
    }
    if (status == 0 && !SyncProgramsDirectory()) {
        status = -1;
    }
    if (status != 0) {
        CORV_LOG("%s", szFailure);
    }
    return status;
}

// Whether the two names are one file.
bool SameFile(const char *szOne, const char *szOther)
{
    struct stat one {};
    struct stat other {};
    return lstat(szOne, &one) == 0 && lstat(szOther, &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

// After a step failed while "/sbin/reboot" is still the original: its
// second name goes again, as if nothing had been saved. Never taken while
// the saved name is the only one the original has.
void DropSecondName()
{
    if (SameFile(kReboot, kSavedReboot) && unlink(kSavedReboot) == 0) {
        SyncProgramsDirectory();
    }
}

// What a run stopped by a power cut left beside the programs: the files of
// its own that no live run holds, and then a link it made beside one, whose
// file is gone, when it is what a run makes there: a symbolic link to
// "/sbin/reboot" or a second name of the saved original.
void ClearLeftovers()
{
    const char *const programs[] = {kReboot, kPoweroff, kHalt};
    for (const char *szProgram : programs) {
        corv::RemoveStaleRewrites(szProgram);
    }
    corv::UniqueFd dir(open(kProgramsDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *listing = dir.valid() ? fdopendir(fcntl(dir.get(), F_DUPFD_CLOEXEC, 0)) : nullptr;
    if (listing == nullptr) {
        return;
    }
    const std::string_view suffix(kLinkSuffix);
    struct stat saved {};
    const bool haveSaved = lstat(kSavedReboot, &saved) == 0;
    bool removed = false;
    while (const dirent *entry = readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
            continue;
        }
        char file[NAME_MAX + 1];
        snprintf(file, sizeof file, "%.*s", static_cast<int>(name.size() - suffix.size()), entry->d_name);
        bool ours = false;
        for (const char *szProgram : programs) {
            ours = ours || corv::IsRewriteTempOf(file, std::string_view(szProgram).substr(strlen(kProgramsDir) + 1));
        }
        struct stat st {};
        if (!ours || fstatat(dir.get(), file, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT ||
            fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        char target[PATH_MAX];
        const ssize_t cbTarget =
            S_ISLNK(st.st_mode) ? readlinkat(dir.get(), entry->d_name, target, sizeof target) : -1;
        const bool symbolic = cbTarget >= 0 && std::string_view(target, static_cast<size_t>(cbTarget)) == kReboot;
        const bool second = S_ISREG(st.st_mode) && haveSaved && st.st_dev == saved.st_dev && st.st_ino == saved.st_ino;
        if ((symbolic || second) && unlinkat(dir.get(), entry->d_name, 0) == 0) {
            removed = true;
        }
    }
    closedir(listing);
    if (removed) {
        SyncProgramsDirectory();
    }
}

} // namespace

int RebootSetNextPowerOn(void)
try {
    WaitForDaemon();
    ClockReading now{};
    uint8_t advance = 0;
    if (!CurrentTime(&now, &advance)) {
        return -1;
    }
    uint8_t minute = static_cast<uint8_t>(now.minutes + advance + (now.seconds > 29 ? 1 : 0));
    uint8_t hour = now.hours;
    if (minute > 59) {
        minute = static_cast<uint8_t>(minute - 60);
        ++hour;
    }
    if (hour > 23) {
        hour = static_cast<uint8_t>(hour - 24);
    }
    AUTO_POWERON_SCHEDULE schedule;
    memset(&schedule, 0, sizeof schedule);
    schedule.count = 1;
    schedule.enabled = 1;
    schedule.entries[0] = {minute, hour, kEveryDay};
    if (CORVExternalAutoPowerOnHWSet(&schedule) < 0) {
        CORV_LOG("Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int RebootBinaryReplace(void)
try {
    // Whatever lies at "/sbin/reboot" is run as root, and "cp -a" keeps the
    // copy's owner and mode: the patch's program goes there only as root's
    // own file that no other account may write, from root's own directory,
    // and before anything is changed. It must be there too: without it the
    // copy could only fail once the others had been changed.
    if (!UPDTPatchDirTrusted(".") || !UPDTPatchProgramStands(kUpdaterProgram)) {
        CORV_LOG("failed to create new reboot.");
        return -1;
    }
    const bool installed = IsInstalledSystem();
    const PowerTool tools[] = {{kPoweroff, "failed to remove original poweroff.", "failed to create new poweroff."},
                               {kHalt, "failed to remove original halt.", "failed to create new halt."}};
    ClearLeftovers();
    // The original keeps a second name, so that "/sbin/reboot" is never
    // without a program. Replacing twice must not save our own copy over
    // the original.
    if (access(kSavedReboot, F_OK) != 0 &&
        (linkat(AT_FDCWD, kReboot, AT_FDCWD, kSavedReboot, 0) != 0 || !SyncProgramsDirectory())) {
        CORV_LOG("failed to backup reboot binary.");
        DropSecondName();
        return -1;
    }
    // poweroff and halt become copies of the original before reboot is
    // replaced: as links to "/sbin/reboot" they would start the updater.
    // A missing one is found before any is replaced.
    if (installed) {
        if (!PowerToolsStand(tools)) {
            DropSecondName();
            return -1;
        }
        for (const auto &tool : tools) {
            if (int status = CopyOver(kSavedReboot, tool.path, tool.createFailure)) {
                DropSecondName();
                return status;
            }
        }
    }
    // The updater of the current directory.
    const int status = CopyOver(kUpdaterProgram, kReboot, "failed to create new reboot.");
    if (status != 0) {
        DropSecondName();
    }
    return status;
} CORV_FAIL_ON_EXCEPTION(-1)

int RebootBinaryRestore(void)
try {
    if (access(kSavedReboot, F_OK) != 0) {
        CORV_LOG("backup file does not exist.");
        return -1;
    }
    const bool installed = IsInstalledSystem();
    const PowerTool tools[] = {{kPoweroff, "failed to remove replaced poweroff.", "failed to restore poweroff."},
                               {kHalt, "failed to remove replaced halt.", "failed to restore halt."}};
    ClearLeftovers();
    // The original comes back by a second name renamed over "/sbin/reboot";
    // the saved name goes last, so that a run again after a power cut still
    // finds what is left to do.
    if (!SameFile(kReboot, kSavedReboot) &&
        LinkOver(kReboot, "failed to restore reboot binary.", [](const char *szLink) {
            return linkat(AT_FDCWD, kSavedReboot, AT_FDCWD, szLink, 0) == 0 ? 0 : -1;
        }) != 0) {
        return -1;
    }
    // poweroff and halt become links to reboot only now that it is the
    // original: before, they would start the updater. A missing one is
    // found before either is made anew.
    if (installed) {
        if (!PowerToolsStand(tools)) {
            return -1;
        }
        for (const auto &tool : tools) {
            const auto linkToReboot = [](const char *szLink) {
                const Command command("/bin/ln -s %s %s", kReboot, szLink);
                return command.Whole() ? UPDTShellStatus(command.Text()) : -1;
            };
            if (int status = LinkOver(tool.path, tool.createFailure, linkToReboot)) {
                return status;
            }
        }
    }
    if (unlink(kSavedReboot) != 0 || !SyncProgramsDirectory()) {
        CORV_LOG("failed to restore reboot binary.");
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int RebootEntry(const char *argv0)
{
    if (argv0 == nullptr) {
        CORV_LOG("Invalid parameter.");
        return -1;
    }
    const char *slash = strrchr(argv0, '/');
    const char *name = slash != nullptr ? slash + 1 : argv0;
    if (strcmp(name, "reboot") != 0) {
        return 1;
    }
    // Never power off without a power-on to come back with.
    if (RebootSetNextPowerOn() == 0) {
        UPDTShellStatus(kPoweroff);
    }
    return 0;
}
